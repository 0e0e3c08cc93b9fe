#pragma once
// PDF printing: a base64 document becomes a file of its own job folder, handed to the print action.
#include <atomic>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string_view>

#include "app_handle.h"
#include "outcome.h"

namespace ambrelin {

// Numbers the print jobs of this process; only uniqueness matters.
extern std::atomic<std::uint64_t> PRINT_JOB_COUNTER;

Outcome print_pdf(const AppHandle& app, std::string_view payload, std::string_view file_name);

// The body of a print request: "file_name" and "pdf_base64", both non-empty strings.
Outcome handle_print_payload(const AppHandle& app, const boost::json::value& body);

}  // namespace ambrelin
