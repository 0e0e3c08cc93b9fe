// Any bytes into the URL parser and the form-urlencoded parser. Before the first NUL byte stands
// a base URL, after it the input; without a NUL the whole text is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "core/url.h"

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
  return 0;
}
