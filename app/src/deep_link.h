#pragma once
// Links of the program's URL scheme, handed over by later starts, routed by host and path.
#include <string>
#include <vector>

#include "app_handle.h"
#include "outcome.h"
#include "url.h"

namespace ambrelin {

enum class DeepLinkRoute { PrintPdf, SendEmail, PrintPdfChunk, SendEmailChunk };

// The callback of a later start: its arguments (the link second) and its working directory.
void handle_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd);

Outcome handle_deep_link(const AppHandle& app, const Url& link);

}  // namespace ambrelin
