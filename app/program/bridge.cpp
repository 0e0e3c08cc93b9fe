#include "program/bridge.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

Answer failed(const AppHandle& app, unsigned status, std::string text) {
  app.console().err("Local bridge request failed: " + text);
  return {status, std::move(text)};
}

// The body's declared length, to keep room for its document; none when it is not given.
std::size_t declared_length(const std::vector<HttpHeader>& headers, std::uint64_t limit) {
  for (const auto& header : headers) {
    if (!equals_ignoring_ascii_case(header.name, "Content-Length")) continue;
    std::uint64_t n = 0;
    const auto* end = header.value.data() + header.value.size();
    if (std::from_chars(header.value.data(), end, n).ptr != end || n > limit) return 0;
    return static_cast<std::size_t>(n);
  }
  return 0;
}

// The body becomes a typed request as it arrives, and the request a document action; the checks
// wait for the whole body, so that they come in the same order as ever.
Answer run_document_action(const AppHandle& app, BridgeRoute route, HttpRequest& request) {
  RequestBody body(declared_length(request.headers(), HttpServerLimits{}.body_limit));
  auto read = request.read_body([&body](std::string_view piece) { body.feed(piece); });
  if (!read) {
    if (read.error().too_large) return failed(app, 413, "Request body too large");
    return failed(app, 400, "Failed to read request body: " + read.error().text);
  }
  if (auto parsed = body.finish(); !parsed) return failed(app, 400, std::move(parsed.error()));
  Outcome outcome = [&]() -> Outcome {
    if (route == BridgeRoute::print) {
      auto print = std::move(body).print_request();
      return print ? handle_print_payload(app, *print) : fail(std::move(print.error()));
    }
    auto email = std::move(body).email_request();
    return email ? handle_email_payload(app, *email) : fail(std::move(email.error()));
  }();
  if (!outcome) return failed(app, 400, std::move(outcome.error()));
  return {200, std::move(*outcome)};
}

HttpResponse answer_for(const AppHandle& app, HttpRequest& request) {
  app.console().out("Received request: " + std::string(request.method()) + " " + std::string(request.url()));
  const auto origin = request_origin(request.headers());
  if (!is_allowed_origin(origin)) {
    app.console().err("Rejected local bridge request from origin: " + std::string(origin.value_or("")));
    auto answer = HttpResponse::text("Origin not allowed");
    answer.set_status(403);
    return answer;
  }
  switch (const auto route = bridge_route(request.method(), request_path(request.url()))) {
    case BridgeRoute::preflight: return preflight_answer(*origin);
    case BridgeRoute::health: return text_answer(200, "OK", *origin);
    case BridgeRoute::not_found: return text_answer(404, "Not found", *origin);
    case BridgeRoute::method_not_allowed: return text_answer(405, "Method not allowed", *origin);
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
    app.console().err("Could not start the local bridge on port " + std::string(local_bridge_port()) + ": " +
                      server.error() + ". Another Ambrelin process may already be running.");
    return;
  }
  // A broken invariant ends this thread only; the rest of the program runs on without a bridge.
  try {
    serve_bridge(app, **server);
  } catch (const std::exception& e) {
    app.console().err(std::string("Local bridge stopped: ") + e.what());
  } catch (...) {
    app.console().err("Local bridge stopped");
  }
}

}  // namespace ambrelin
