#include "program/requests.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include "core/payload.h"
#include "core/text.h"

namespace ambrelin {
namespace {

// A body that is no object has no keys.
const boost::json::value* body_key(const boost::json::value& body, std::string_view key) {
  const auto* object = body.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// The text under a key when it is a JSON string (non-empty when asked), or nothing.
const boost::json::string* body_string(const boost::json::value& body, std::string_view key, bool non_empty) {
  const auto* value = body_key(body, key);
  const auto* text = value ? value->if_string() : nullptr;
  return text && !(non_empty && text->empty()) ? text : nullptr;
}

// Elements that are not texts, and blank ones, are left out.
std::vector<std::string> recipients_from_json_array(const boost::json::array& elements) {
  std::vector<std::string> list;
  for (const auto& element : elements) {
    const auto* text = element.if_string();
    if (!text) continue;
    if (auto piece = trim_white_space(*text); !piece.empty()) list.emplace_back(piece);
  }
  return list;
}

}  // namespace

std::string missing_or_invalid(std::string_view key) { return "missing or invalid '" + std::string(key) + "'"; }

std::expected<PrintRequest, std::string> parse_print_request(const boost::json::value& body) {
  const auto* file_name = body_string(body, "file_name", true);
  if (!file_name) return std::unexpected(missing_or_invalid("file_name"));
  const auto* pdf_base64 = body_string(body, "pdf_base64", true);
  if (!pdf_base64) return std::unexpected(missing_or_invalid("pdf_base64"));
  return PrintRequest{*file_name, *pdf_base64};
}

std::expected<EmailRequest, std::string> parse_email_request(const boost::json::value& body) {
  const auto* subject = body_string(body, "subject", false);
  if (!subject) return std::unexpected(missing_or_invalid("subject"));
  const auto* text = body_string(body, "body", false);
  if (!text) return std::unexpected(missing_or_invalid("body"));
  const auto* file_name = body_string(body, "file_name", true);
  if (!file_name) return std::unexpected(missing_or_invalid("file_name"));
  auto name = validate_file_name(*file_name, std::nullopt);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto* payload = body_string(body, "pdf_base64", true);
  if (!payload) return std::unexpected(missing_or_invalid("pdf_base64"));

  EmailRequest request{*subject, *text, std::move(*name), *payload, {}};
  const auto* to = body_key(body, "to");
  if (const auto* s = to ? to->if_string() : nullptr)
    request.to = split_recipients(*s);
  else if (const auto* a = to ? to->if_array() : nullptr)
    request.to = recipients_from_json_array(*a);
  else
    return std::unexpected(missing_or_invalid("to"));
  return request;
}

}  // namespace ambrelin
