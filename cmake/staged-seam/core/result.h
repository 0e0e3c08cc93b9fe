/*
 * Shorthand for either a value or a std::error_code, used throughout the platform interfaces.
 */
#pragma once
#include <expected>
#include <system_error>
namespace ambrelin {
template <class T> using Result = std::expected<T, std::error_code>;
}
