/*
 * Formats an error code as its message with its number appended.
 */
#include "core/system_error.h"

namespace ambrelin {

std::string system_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace ambrelin
