/*
 * Wraps ICU for reference answers: a single UTS #46 converter, opened once and shared by all
 * calls, turns a domain to ASCII, and two lookups read a code point's general category and its
 * Grapheme_Extend property.
 */
#include "testing/linux/icu_idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace ambrelin::testing {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The function-local static is initialized once even under concurrent calls, and the converter is
// closed at exit; a failed open leaves it null.
UIDNA* idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> made = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return made.get();
}

}  // namespace

// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are off, so their errors do not count.
IcuToAscii icu_domain_to_ascii(std::string_view domain) {
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Starts at twice the input plus 16 bytes; on U_BUFFER_OVERFLOW_ERROR ICU reports the needed
  // length, the buffer is resized to it and the call repeated.
  std::string out(domain.size() * 2 + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (status == U_INPUT_TOO_LONG_ERROR) return {true, std::nullopt};
    // Errors in kIgnored are masked out; any other recorded error, or a failing status, gives an
    // empty ascii.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return {};
    out.resize(static_cast<std::size_t>(length));
    // ToASCII gives ASCII or an error; ICU leaves some failing labels as they came.
    if (!std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
    return {false, out};
  }
}

bool icu_printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    // Of the space separators only U+0020 counts as printable; a no-break space, U+00A0, does not.
    case U_SPACE_SEPARATOR: return c == 0x20;
    default: return true;
  }
}

bool icu_grapheme_extend(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND); }

}  // namespace ambrelin::testing
