#pragma once
// The bridge's JSON bodies as typed requests of the document actions, parsed as they arrive:
// the text of "pdf_base64" is decoded piece by piece into an unnamed file, and neither it nor the
// document is kept whole in memory.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/email.h"
#include "core/print.h"

namespace ambrelin {

class RequestBody {
 public:
  // The document's file is made through `desktop`, which must outlive the body and its request.
  // A body's declared size, when it has one, bounds each of its values.
  explicit RequestBody(Desktop& desktop, std::optional<std::uint64_t> declared_size = std::nullopt);
  ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Parses the next piece of the body; once the JSON is in error, later pieces are dropped unread.
  void feed(std::string_view piece);
  // At the body's end: "Invalid JSON body: …" when it is no single JSON document.
  [[nodiscard]] std::expected<void, std::string> finish();

  // Once finished without error. The checks run as on the parsed body, in the order below; a
  // body that is no object has no keys, and of duplicate keys the last counts.
  // "file_name" and "pdf_base64", both non-empty strings; else "missing or invalid '…'".
  [[nodiscard]] std::expected<PrintRequest, std::string> print_request() &&;
  // "subject", "body", "file_name" (non-empty, then the file-name gate), "pdf_base64" (non-empty)
  // and "to" (a text or an array of texts), checked in that order.
  [[nodiscard]] std::expected<EmailRequest, std::string> email_request() &&;

  struct Handler;
  struct Parser;

 private:
  std::unique_ptr<Parser> parser_;
};

// A whole body at once, as above, the JSON error first.
[[nodiscard]] std::expected<PrintRequest, std::string> parse_print_request(Desktop& desktop, std::string_view body);
[[nodiscard]] std::expected<EmailRequest, std::string> parse_email_request(Desktop& desktop, std::string_view body);

// "missing or invalid '…'" for a key.
[[nodiscard]] std::string missing_or_invalid(std::string_view key);

}  // namespace ambrelin
