#pragma once
// ICU as the reference our own Unicode code is held to, on Linux only: its UTS #46 domain to
// ASCII with the URL Standard's options, and the properties the console lines read.
#include <optional>
#include <string>
#include <string_view>

namespace ambrelin::testing {

struct IcuToAscii {
  // ICU's Punycode encoder refuses labels of more than 1000 code points, which the Standard allows.
  bool beyond_icu = false;
  std::optional<std::string> ascii;  // nothing where ToASCII records an error
};

IcuToAscii icu_domain_to_ascii(std::string_view domain);

// The console lines' rule for a code point, through ICU.
[[nodiscard]] bool icu_printable(char32_t c);
[[nodiscard]] bool icu_grapheme_extend(char32_t c);

}  // namespace ambrelin::testing
