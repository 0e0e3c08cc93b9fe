#pragma once
// URLs as the WHATWG URL Standard parses them (its basic parser, UTF-8 only), and the
// application/x-www-form-urlencoded pairs of a query. No OS call: text in, record out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ambrelin {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The serialised host: a domain, "a.b.c.d", "[v6]", an opaque host, or "" for the empty host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // never the scheme's default port
  // A list of segments, or one opaque text for a URL such as "mailto:x".
  std::variant<std::vector<std::string>, std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }

  // The serialisation and the getters of the Standard's URL class.
  std::string get_href() const;
  std::string get_protocol() const;
  std::string get_host() const;
  std::string get_hostname() const;
  std::string get_port() const;
  std::string get_pathname() const;
  std::string get_search() const;
  std::string get_hash() const;
};

// Fails where the Standard's parser fails; its validation errors are not reported. Bytes that are
// not UTF-8 count as U+FFFD.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Percent-decoded ("%" without two hex digits stays), then read as UTF-8 with U+FFFD for what
// is not.
[[nodiscard]] std::string percent_decode_text(std::string_view text);

// The name-value pairs of a query or form body, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace ambrelin
