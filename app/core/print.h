#pragma once
// PDF printing: a base64 document becomes a file of its own job folder, handed to the print action.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/outcome.h"
#include "core/payload.h"

namespace ambrelin {

// Numbers the print jobs of this process; only uniqueness matters.
extern std::atomic<std::uint64_t> PRINT_JOB_COUNTER;

Outcome print_pdf(const AppHandle& app, std::string_view payload, std::string_view file_name);

// A print request whose keys were found: "file_name" and "pdf_base64", both non-empty. The
// payload was decoded as it arrived; its "Decoding failed: …" counts only once the name has passed.
struct PrintRequest {
  std::string file_name;
  DecodedDocument pdf;
};

// Frees the document once it is on disk.
Outcome handle_print_payload(const AppHandle& app, PrintRequest& request);

}  // namespace ambrelin
