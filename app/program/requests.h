#pragma once
// The bridge's JSON bodies as typed requests of the document actions. The requests view the
// parsed body, which must outlive them.
#include <boost/json/value.hpp>
#include <expected>
#include <string>

#include "core/email.h"
#include "core/print.h"

namespace ambrelin {

// "file_name" and "pdf_base64", both non-empty strings; else "missing or invalid '…'".
std::expected<PrintRequest, std::string> parse_print_request(const boost::json::value& body);

// "subject", "body", "file_name" (non-empty, then the file-name gate), "pdf_base64" (non-empty)
// and "to" (a text or an array of texts), checked in that order.
std::expected<EmailRequest, std::string> parse_email_request(const boost::json::value& body);

// "missing or invalid '…'" for a key.
std::string missing_or_invalid(std::string_view key);

}  // namespace ambrelin
