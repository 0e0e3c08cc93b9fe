// Any bytes into the URL parser and the form-urlencoded parser. Before the first NUL byte stands
// a base URL, after it the input; without a NUL the whole text is the input. Both texts also go
// to our domain to ASCII, which must give what ICU's gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/idna.h"
#include "core/text.h"
#include "core/url.h"
#include "testing/linux/icu_idna.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void check_params(std::string_view query) {
  for (const auto& [name, value] : ambrelin::parse_form_urlencoded(query)) {
    require(ambrelin::lossy_utf8(name) == name);
    require(ambrelin::lossy_utf8(value) == value);
  }
}

// A serialised URL parses again to itself.
void check_url(const std::optional<ambrelin::Url>& url) {
  if (!url) return;
  const auto href = url->get_href();
  const auto again = ambrelin::parse_url(href);
  require(again && again->get_href() == href);
  if (url->query) check_params(*url->query);
}

// The URL parser hands domain to ASCII only valid UTF-8.
void check_domain(std::string_view text) {
  const auto domain = ambrelin::lossy_utf8(text);
  const auto icu = ambrelin::testing::icu_domain_to_ascii(domain);
  if (!icu.beyond_icu) require(ambrelin::domain_to_ascii(domain) == icu.ascii);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\0');
  const auto input = cut == std::string_view::npos ? text : text.substr(cut + 1);
  check_url(ambrelin::parse_url(input));
  if (cut != std::string_view::npos) {
    const auto base = ambrelin::parse_url(text.substr(0, cut));
    if (base) check_url(ambrelin::parse_url(input, &*base));
  }
  check_params(text);
  check_domain(input);
  if (cut != std::string_view::npos) check_domain(text.substr(0, cut));
  return 0;
}
