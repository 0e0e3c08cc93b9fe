#pragma once
// Picking keys out of the JSON bodies of the bridge; a body that is no object has no keys.
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace ambrelin {

// The value under a key of an object body, or nothing.
const boost::json::value* body_key(const boost::json::value& body, std::string_view key);

// The text under a key when it is a JSON string (non-empty when asked), or nothing.
const boost::json::string* body_string(const boost::json::value& body, std::string_view key, bool non_empty);

// "missing or invalid '…'" for a key.
std::string missing_or_invalid(std::string_view key);

}  // namespace ambrelin
