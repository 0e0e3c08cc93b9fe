#pragma once
// Domain to ASCII as the URL Standard runs it: UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules,
// Transitional_Processing, VerifyDnsLength and IgnoreInvalidPunycode false, CheckBidi and
// CheckJoiners true; and Punycode (RFC 3492). Our own code and tables, no ICU.
#include <optional>
#include <string>
#include <string_view>

namespace ambrelin {

// The ASCII form of a UTF-8 domain, or nothing where ToASCII records an error. A byte that is not
// UTF-8 counts as U+FFFD, which is disallowed. Linear in the length of the domain.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

// The Punycode of a label (without "xn--"); nothing where a delta outgrows 31 bits.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view label);
// The code points a Punycode label (without "xn--") stands for; nothing where it is not Punycode.
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view ascii);

}  // namespace ambrelin
