#pragma once
// Links of the program's URL scheme, handed over by later starts, routed by host and path.
#include <string_view>

#include "core/app_handle.h"
#include "core/outcome.h"
#include "core/chunk_params.h"
#include "core/url.h"

namespace ambrelin {

enum class DeepLinkRoute { PrintPdf, SendEmail, PrintPdfChunk, SendEmailChunk };

// The query's pairs with the last value of a repeated name; "" gives the empty map.
[[nodiscard]] ChunkParams chunk_params_from_query(std::string_view query);

[[nodiscard]] Outcome handle_deep_link(const AppHandle& app, const Url& link);

}  // namespace ambrelin
