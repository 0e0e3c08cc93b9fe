/*
 * Key lookups on a JSON body that yield null for non-objects, wrong types or missing keys.
 */
#include "json_body.h"

namespace ambrelin {

const boost::json::value* body_key(const boost::json::value& body, std::string_view key) {
  const auto* object = body.if_object();
  return object ? object->if_contains(key) : nullptr;
}

const boost::json::string* body_string(const boost::json::value& body, std::string_view key, bool non_empty) {
  const auto* value = body_key(body, key);
  const auto* text = value ? value->if_string() : nullptr;
  // With non_empty set, an empty string is treated the same as a missing key.
  return text && !(non_empty && text->empty()) ? text : nullptr;
}

std::string missing_or_invalid(std::string_view key) { return "missing or invalid '" + std::string(key) + "'"; }

}  // namespace ambrelin
