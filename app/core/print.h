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

// Numbers the print jobs of the application from 0; both threads print, and only uniqueness
// matters, so the count orders no other memory. One lives in the application's managed state.
class PrintJobCounter {
 public:
  // A new job's number: the count before one is added, in one atomic step.
  [[nodiscard]] std::uint64_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }
  // The number the next job will take.
  [[nodiscard]] std::uint64_t peek() const { return next_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

// The payload is decoded in its own buffer.
[[nodiscard]] Outcome print_pdf(const AppHandle& app, std::string payload, std::string_view file_name);

// A print request whose keys were found: "file_name" and "pdf_base64", both non-empty. The
// payload was decoded as it arrived; its "Decoding failed: …" counts only once the name has passed.
struct PrintRequest {
  std::string file_name;
  DecodedDocument pdf;
};

// Frees the document once it is on disk; the name is used up, so that a long one is not copied.
[[nodiscard]] Outcome handle_print_payload(const AppHandle& app, PrintRequest& request);

}  // namespace ambrelin
