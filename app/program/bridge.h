#pragma once
// The local bridge: pages of the allowed web origins check that the program runs and hand it
// documents over HTTP on the loopback interface, one request at a time.
#include <array>
#include <string_view>

#include "core/app_handle.h"
#include "platform/http_server.h"

namespace ambrelin {

inline constexpr std::string_view LOCAL_BRIDGE_ADDR = "127.0.0.1:19842";
// The port of LOCAL_BRIDGE_ADDR, as messages name it.
[[nodiscard]] constexpr std::string_view local_bridge_port() {
  return LOCAL_BRIDGE_ADDR.substr(LOCAL_BRIDGE_ADDR.rfind(':') + 1);
}

inline constexpr std::array<std::string_view, 3> ALLOWED_ORIGINS = {
    "http://localhost:4321",
    "https://app.veltrasko.com",
    "https://preview.veltrasko.com",
};

// What an admitted request gets, by its method and path.
enum class BridgeRoute { preflight, health, print, open, not_found, method_not_allowed };

[[nodiscard]] BridgeRoute bridge_route(std::string_view method, std::string_view path);

// Answers the server's requests until it stops delivering them.
void serve_bridge(const AppHandle& app, HttpServer& server);

// The bridge thread's whole work: listens on LOCAL_BRIDGE_ADDR and serves; returns when the
// address cannot be taken or the server ends.
void start_local_bridge(AppHandle app);

}  // namespace ambrelin
