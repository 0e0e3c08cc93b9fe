/*
 * Reads typed arguments out of a command call whose arguments are JSON. lookup tells apart raw
 * bytes, a body that is not an object, a missing key and a present value, and required turns a
 * missing key into an error. The typed getters then check the value's JSON kind, while
 * optional_text_arg accepts a missing key or null as no value. Every error comes from arg_error,
 * so it names the key, the command and the reason.
 */
#include "shell/command.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace ambrelin::shell {
namespace {

// Gives, for key file of command print with reason expected a string: invalid argument 'file' of
// command 'print': expected a string.
std::unexpected<std::string> arg_error(const CommandCall& call, std::string_view key, std::string_view reason) {
  return std::unexpected("invalid argument '" + std::string(key) + "' of command '" + call.command +
                         "': " + std::string(reason));
}

// The value under the key, nothing when the key is missing, or the error for raw bytes.
std::expected<const boost::json::value*, std::string> lookup(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<boost::json::value>(&call.args);
  if (!json) return arg_error(call, key, "the call carried raw bytes instead of a JSON object");
  const auto* object = json->if_object();
  if (!object) return arg_error(call, key, "the arguments are not a JSON object");
  // if_contains gives nullptr for a missing key, so success carrying nullptr means the key is
  // absent, not that the lookup failed.
  return object->if_contains(key);
}

std::expected<const boost::json::value*, std::string> required(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  // Only a successful lookup with no value becomes an error here; a raw-bytes or non-object
  // failure passes through unchanged.
  if (value && !*value) return arg_error(call, key, "the key is missing");
  return value;
}

}  // namespace

std::expected<std::string, std::string> text_arg(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return std::unexpected(value.error());
  const auto* text = (*value)->if_string();
  if (!text) return arg_error(call, key, "expected a string");
  return std::string(*text);
}

std::expected<std::uint64_t, std::string> u64_arg(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return std::unexpected(value.error());
  // Boost.JSON keeps whole numbers as int64 or uint64; fractions, exponents and numbers past
  // 64 bits arrive as double and are refused with negatives and strings.
  if (const auto* u = (*value)->if_uint64()) return *u;
  // A negative int64 such as -1 falls through to the error instead of wrapping to a huge unsigned
  // value.
  if (const auto* i = (*value)->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return arg_error(call, key, "expected an unsigned 64-bit whole number");
}

std::expected<std::vector<std::string>, std::string> text_list_arg(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return std::unexpected(value.error());
  const auto* array = (*value)->if_array();
  if (!array) return arg_error(call, key, "expected an array of strings");
  std::vector<std::string> list;
  list.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = element.if_string();
    // One non-string element, as in ["a", 2], rejects the whole list; no partial list is returned.
    if (!text) return arg_error(call, key, "expected an array of strings");
    list.emplace_back(*text);
  }
  return list;
}

std::expected<std::optional<std::string>, std::string> optional_text_arg(const CommandCall& call,
                                                                         std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  // A missing key and an explicit null both give an empty optional; only a present value that is
  // neither null nor a string is an error.
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  const auto* text = (*value)->if_string();
  if (!text) return arg_error(call, key, "expected a string or null");
  return std::optional<std::string>(std::string(*text));
}

// For example, the command foo gives: Command foo not found.
std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace ambrelin::shell
