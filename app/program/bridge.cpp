#include "program/bridge.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/outcome.h"
#include "program/requests.h"
#include "core/text.h"

namespace ambrelin {
namespace {

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";

// The first "Origin" header decides; later ones are never looked at.
std::optional<std::string_view> request_origin(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers)
    if (equals_ignoring_ascii_case(header.name, "Origin")) return header.value;
  return std::nullopt;
}

bool is_allowed_origin(std::optional<std::string_view> origin) {
  return origin && std::ranges::find(ALLOWED_ORIGINS, *origin) != ALLOWED_ORIGINS.end();
}

std::string_view request_path(std::string_view url) { return url.substr(0, url.find('?')); }

HttpResponse text_answer(unsigned status, std::string text, std::string_view origin) {
  auto answer = HttpResponse::text(std::move(text));
  answer.set_status(status);
  answer.append_header(std::string(kAllowOrigin), std::string(origin));
  return answer;
}

HttpResponse preflight_answer(std::string_view origin) {
  auto answer = HttpResponse::empty(204);
  answer.append_header(std::string(kAllowOrigin), std::string(origin));
  answer.append_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  answer.append_header("Access-Control-Allow-Headers", "Content-Type");
  return answer;
}

struct Answer {
  unsigned status;
  std::string text;
};

Answer failed(unsigned status, std::string text) {
  console_err("Local bridge request failed: " + text);
  return {status, std::move(text)};
}

// The body becomes a typed request, and the request a document action.
Outcome document_action(const AppHandle& app, BridgeRoute route, const boost::json::value& body) {
  if (route == BridgeRoute::print) {
    auto request = parse_print_request(body);
    return request ? handle_print_payload(app, *request) : fail(std::move(request.error()));
  }
  auto request = parse_email_request(body);
  return request ? handle_email_payload(app, *request) : fail(std::move(request.error()));
}

Answer run_document_action(const AppHandle& app, BridgeRoute route, HttpRequest& request) {
  auto body = request.read_body();
  if (!body) {
    if (body.error().too_large) return failed(413, "Request body too large");
    return failed(400, "Failed to read request body: " + body.error().text);
  }
  boost::system::error_code ec;
  const boost::json::value json = boost::json::parse(*body, ec);
  std::string().swap(*body);  // the parsed value holds all of it now; a large document is not kept twice
  if (ec) return failed(400, "Invalid JSON body: " + ec.message());
  Outcome outcome = document_action(app, route, json);
  if (!outcome) return failed(400, std::move(outcome.error()));
  return {200, std::move(*outcome)};
}

HttpResponse answer_for(const AppHandle& app, HttpRequest& request) {
  console_out("Received request: " + std::string(request.method()) + " " + std::string(request.url()));
  const auto origin = request_origin(request.headers());
  if (!is_allowed_origin(origin)) {
    console_err("Rejected local bridge request from origin: " + std::string(origin.value_or("")));
    auto answer = HttpResponse::text("Origin not allowed");
    answer.set_status(403);
    return answer;
  }
  switch (const auto route = bridge_route(request.method(), request_path(request.url()))) {
    case BridgeRoute::preflight:
      return preflight_answer(*origin);
    case BridgeRoute::health:
      return text_answer(200, "OK", *origin);
    case BridgeRoute::not_found:
      return text_answer(404, "Not found", *origin);
    case BridgeRoute::method_not_allowed:
      return text_answer(405, "Method not allowed", *origin);
    case BridgeRoute::print:
    case BridgeRoute::open: {
      auto result = run_document_action(app, route, request);
      return text_answer(result.status, std::move(result.text), *origin);
    }
  }
  throw std::logic_error("unknown bridge route");
}

}  // namespace

BridgeRoute bridge_route(std::string_view method, std::string_view path) {
  if (method == "OPTIONS") return BridgeRoute::preflight;  // whatever the path
  if (method == "GET") return path == "/health" ? BridgeRoute::health : BridgeRoute::method_not_allowed;
  if (method != "POST") return BridgeRoute::method_not_allowed;
  if (path == "/print") return BridgeRoute::print;
  if (path == "/open") return BridgeRoute::open;
  return BridgeRoute::not_found;
}

void serve_bridge(const AppHandle& app, HttpServer& server) {
  while (auto request = server.next_request()) {
    auto answer = answer_for(app, *request);
    // A client that went away before its answer is no concern of the next one.
    (void)std::move(*request).respond(std::move(answer));
  }
}

void start_local_bridge(AppHandle app) {
  auto server = HttpServer::create(LOCAL_BRIDGE_ADDR);
  if (!server) {
    console_err("Could not start the local bridge on port 19842: " + server.error() +
                ". Another Ambrelin process may already be running.");
    return;
  }
  // A broken invariant ends this thread only; the rest of the program runs on without a bridge.
  try {
    serve_bridge(app, **server);
  } catch (const std::exception& e) {
    console_err(std::string("Local bridge stopped: ") + e.what());
  } catch (...) {
    console_err("Local bridge stopped");
  }
}

}  // namespace ambrelin
