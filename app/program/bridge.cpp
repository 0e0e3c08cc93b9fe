#include "program/bridge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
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

// The text may echo a file name of many MiB: the line is written in its pieces.
Answer failed(const AppHandle& app, unsigned status, std::string text) {
  app.console().err_joined({"Local bridge request failed: ", text});
  return {status, std::move(text)};
}

void log_received(const AppHandle& app, const HttpRequestHead& head) {
  app.console().out("Received request: " + std::string(head.method()) + " " + std::string(head.url()));
}

// An admitted request to a document route: its body becomes a typed request as it arrives, with
// no output; once it is whole, or its read failed, the request is handled in one step from its
// "Received request" line to its answer, so that no other request's lines come between.
class DocumentExchange final : public HttpExchange {
 public:
  DocumentExchange(const AppHandle& app, BridgeRoute route, std::optional<std::uint64_t> declared_size)
      : app_(app), route_(route), body_(app.desktop(), declared_size) {}

  void take(std::string_view piece) override { body_.feed(piece); }

  HttpResponse finish(const HttpRequestHead& head, std::expected<void, BodyError> read) override {
    log_received(app_, head);
    auto result = run(read);
    return text_answer(result.status, std::move(result.text), *request_origin(head.headers()));
  }

 private:
  Answer run(const std::expected<void, BodyError>& read) {
    if (!read) {
      if (read.error().too_large) return failed(app_, 413, "Request body too large");
      return failed(app_, 400, "Failed to read request body: " + read.error().text);
    }
    if (auto parsed = body_.finish(); !parsed) return failed(app_, 400, std::move(parsed.error()));
    Outcome outcome = [&]() -> Outcome {
      if (route_ == BridgeRoute::print) {
        auto print = std::move(body_).print_request();
        return print ? handle_print_payload(app_, *print) : fail(std::move(print.error()));
      }
      auto email = std::move(body_).email_request();
      return email ? handle_email_payload(app_, *email) : fail(std::move(email.error()));
    }();
    if (!outcome) return failed(app_, 400, std::move(outcome.error()));
    return {200, std::move(*outcome)};
  }

  const AppHandle& app_;
  BridgeRoute route_;
  RequestBody body_;
};

bool is_document_route(BridgeRoute route) { return route == BridgeRoute::print || route == BridgeRoute::open; }

// Every answer that needs no body.
HttpResponse answer_head(const AppHandle& app, const HttpRequestHead& head) {
  const auto origin = request_origin(head.headers());
  if (!is_allowed_origin(origin)) {
    app.console().err("Rejected local bridge request from origin: " + std::string(origin.value_or("")));
    auto answer = HttpResponse::text("Origin not allowed");
    answer.set_status(403);
    return answer;
  }
  switch (bridge_route(head.method(), request_path(head.url()))) {
    case BridgeRoute::preflight: return preflight_answer(*origin);
    case BridgeRoute::health: return text_answer(200, "OK", *origin);
    case BridgeRoute::not_found: return text_answer(404, "Not found", *origin);
    case BridgeRoute::method_not_allowed: return text_answer(405, "Method not allowed", *origin);
    case BridgeRoute::print:
    case BridgeRoute::open: break;
  }
  throw std::logic_error("a document route without its body");
}

class BridgeHandler final : public HttpHandler {
 public:
  explicit BridgeHandler(const AppHandle& app) : app_(app) {}

  // The origin and the route decide before a byte of the body is read, and say nothing: a request
  // with a body has its lines written once the body is in.
  std::variant<HttpResponse, std::unique_ptr<HttpExchange>> begin(const HttpRequestHead& head) override {
    if (is_allowed_origin(request_origin(head.headers()))) {
      if (const auto route = bridge_route(head.method(), request_path(head.url())); is_document_route(route))
        return std::make_unique<DocumentExchange>(app_, route, head.content_length());
    }
    log_received(app_, head);
    return answer_head(app_, head);
  }

 private:
  const AppHandle& app_;
};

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
  BridgeHandler handler(app);
  server.serve(handler);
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
