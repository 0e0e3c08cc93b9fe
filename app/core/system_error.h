#pragma once
// The system error text that messages insert for a failed file, folder or path operation.
#include <string>
#include <system_error>

namespace ambrelin {

// The system's message followed by " (os error N)".
[[nodiscard]] std::string system_error_text(std::error_code error);

}  // namespace ambrelin
