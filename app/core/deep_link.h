#pragma once
// Links of the program's URL scheme, handed over by later starts, routed by host and path.
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/outcome.h"
#include "core/chunk_params.h"
#include "core/url.h"

namespace ambrelin {

enum class DeepLinkRoute { PrintPdf, SendEmail, PrintPdfChunk, SendEmailChunk };

// The callback of a later start: its arguments (the link second) and its working directory.
void handle_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd);

// The query's pairs with the last value of a repeated name; "" gives the empty map.
ChunkParams chunk_params_from_query(std::string_view query);

Outcome handle_deep_link(const AppHandle& app, const Url& link);

}  // namespace ambrelin
