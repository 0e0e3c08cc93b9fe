/*
 * Routes a link by its host and path to whole or chunked printing and emailing, with its query
 * parsed into ChunkParams. Whole documents are moved out of the parameters rather than copied.
 * Chunked routes hand the whole map to receive_chunk by move.
 */
#include "core/deep_link.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/chunk_store.h"
#include "core/console.h"
#include "core/debug_form.h"
#include "core/email.h"
#include "core/print.h"

namespace ambrelin {
namespace {

struct RouteRow {
  std::string_view host;
  std::string_view path;
  DeepLinkRoute route;
};
// A link matches only where both its host and its path equal a row; print with /send-email matches
// none.
constexpr std::array<RouteRow, 4> kRoutes = {{
    {"print", "/print-pdf", DeepLinkRoute::PrintPdf},
    {"email", "/send-email", DeepLinkRoute::SendEmail},
    {"print", "/print-pdf-chunk", DeepLinkRoute::PrintPdfChunk},
    {"email", "/send-email-chunk", DeepLinkRoute::SendEmailChunk},
}};

std::optional<DeepLinkRoute> find_route(const std::optional<std::string>& host, std::string_view path) {
  // A link without a host is never routed.
  if (!host) return std::nullopt;
  for (const auto& row : kRoutes)
    if (row.host == *host && row.path == path) return row.route;
  return std::nullopt;
}

// The link's own text of the document, which is then decoded where it lies.
std::string take_file_data(ChunkParams& params) {
  const auto it = params.find("file_data");
  // Moves the text out and leaves the key in the map, so any check for its presence must come
  // first.
  return it == params.end() ? std::string() : std::move(it->second);
}

Outcome print_whole(const AppHandle& app, ChunkParams& params) {
  // file_data is checked before file_name, so a link that lacks both reports file_data.
  if (!param(params, "file_data")) return fail("missing file_data");
  const auto* name = param(params, "file_name");
  if (!name) return fail("missing file_name");
  return print_pdf(app, take_file_data(params), *name);
}

Outcome send_email_whole(const AppHandle& app, ChunkParams& params) {
  // Absent keys become empty texts here; the resolved path is logged whether or not it was found.
  return save_and_draft(
      app, param_or_empty(params, "file_name"), take_file_data(params), param_or_empty(params, "to"),
      param_or_empty(params, "body"), param_or_empty(params, "subject"),
      [&app](const auto& resolved) { app.console().out("Canonical path: " + debug_resolved(resolved)); });
}

}  // namespace

ChunkParams chunk_params_from_query(std::string_view query) {
  ChunkParams params;
  // A later pair with the same name replaces an earlier one: a=1&a=2 gives a = 2.
  for (auto& [name, value] : parse_form_urlencoded(query)) params.insert_or_assign(std::move(name), std::move(value));
  return params;
}

Outcome handle_deep_link(const AppHandle& app, const Url& link) {
  const std::string path = link.get_pathname();
  app.console().out("Handling deep link: " + link.scheme + "://" + link.host.value_or("") + path);
  ChunkParams params = chunk_params_from_query(link.query.value_or(""));
  const auto route = find_route(link.host, path);
  // An absent host shows as None here, but as empty in the line logged above.
  if (!route) return fail("Unsupported deep link target: " + link.host.value_or("None") + path);
  switch (*route) {
    case DeepLinkRoute::PrintPdf: return print_whole(app, params);
    case DeepLinkRoute::PrintPdfChunk: return receive_chunk(app, std::move(params), TransferAction::Print);
    case DeepLinkRoute::SendEmailChunk: return receive_chunk(app, std::move(params), TransferAction::Email);
    case DeepLinkRoute::SendEmail: return send_email_whole(app, params);
  }
  return fail("Unsupported deep link target");  // unreachable: every route is handled above
}

}  // namespace ambrelin
