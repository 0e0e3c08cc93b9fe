/*
 * Parses text into Url records with the basic URL parser and serializes them back, and decodes
 * percent-encoded and form-urlencoded text. parse_url first cleans the input, then Parser feeds it
 * one byte at a time, plus a final kEof, to the member for its current State. A state hands a byte
 * on by setting state_ and stepping p_ back, so the loop's increment reads the same byte again.
 * Host text goes through parse_host, which picks IPv6, opaque or domain parsing, and a domain that
 * ends in a number must parse as IPv4. The constexpr ByteSet tables are the percent-encode sets
 * applied as components are appended, and the Url getters rebuild the string from the stored
 * parts.
 */
#include "core/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_search.h"
#include "core/idna.h"
#include "core/text.h"

namespace ambrelin {
namespace {

// The parser works on the UTF-8 bytes of its input, which it has made valid first. Every
// percent-encode set holds every byte above 0x7E, so encoding byte by byte encodes code points.

constexpr int kEof = -1;

// A membership table indexed by byte value; a default-made set holds no byte.
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr bool operator[](unsigned char b) const { return has[b]; }
};

// Takes the set by value and returns the copy with the bytes of `more` added, so each constexpr
// set below is built on the one before it.
constexpr ByteSet with(ByteSet set, std::string_view more) {
  for (char c : more) set.has[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet c0_control_set() {
  ByteSet set;
  // Everything below 0x20 and above 0x7E, so DEL and every non-ASCII byte are encoded too.
  for (int b = 0; b < 256; ++b) set.has[b] = b < 0x20 || b > 0x7E;
  return set;
}

constexpr ByteSet kC0ControlSet = c0_control_set();
constexpr ByteSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0ControlSet, " \"#<>");
// Special schemes also encode the apostrophe in the query.
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
// A query's searches stop at its set's bytes and at the "#" that ends it, and at nothing else.
constexpr StopBytes kQueryStops{0x21, 0x7E, {'"', '#', '<', '>'}, 4};
constexpr StopBytes kSpecialQueryStops{0x21, 0x7E, {'"', '#', '<', '>', '\''}, 5};
// Compares all 256 bytes, so the static_assert below stops the build if a StopBytes table and its
// ByteSet disagree on even one byte.
constexpr bool stops_at(const StopBytes& stops, const ByteSet& set, unsigned char end) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (stops[byte] != (set[byte] || byte == end)) return false;
  }
  return true;
}
static_assert(stops_at(kQueryStops, kQuerySet, '#') && stops_at(kSpecialQueryStops, kSpecialQuerySet, '#'));
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
// The userinfo set adds the delimiters, ':' among them, so any ':' after the first in the userinfo
// is encoded.
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");

// The length is given because the literal starts with a NUL byte; a view built from the pointer
// alone would be empty.
constexpr ByteSet kForbiddenHost = with(ByteSet{}, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr ByteSet forbidden_domain_set() {
  // Domains are checked after percent-decoding, so any '%' still there, as from "%25" or a bad
  // escape, fails.
  ByteSet set = with(kForbiddenHost, "%\x7F");
  for (int b = 0; b < 0x20; ++b) set.has[b] = true;
  return set;
}
constexpr ByteSet kForbiddenDomain = forbidden_domain_set();

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for bytes that passed is_ascii_hex: OR-ing 0x20 lowercases a letter, so 'F' becomes 'f' and
// yields 15.
int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_percent_byte(std::string& out, unsigned char b) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // Uppercase hex digits: 0x20 becomes "%20", 0xE9 becomes "%E9".
  const char triple[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(triple, 3);
}

// Appends whole runs of bytes that stay as they are, so that long components copy in blocks.
void append_encoded(std::string& out, std::string_view text, const ByteSet& set) {
  // `run` is where the bytes not yet appended begin; each byte of the set flushes them and then
  // appends its own escape. With the query set, "a b" appends "a", "%20", then "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!set[b]) continue;
    out.append(text.substr(run, i - run));
    append_percent_byte(out, b);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// What ends a run of bytes that decode to themselves: "%", "+" where it means a blank, and a byte
// above 0x7F, which needs the UTF-8 check afterwards.
constexpr StopBytes kPercentStops{0x00, 0x7F, {'%'}, 1};
constexpr StopBytes kFormStops{0x00, 0x7F, {'%', '+'}, 2};

// Percent-decodes, with "+" as a blank when asked; sets `non_ascii` when a byte above 0x7F comes out.
std::string percent_decode(std::string_view text, bool plus_as_space, bool& non_ascii) {
  const StopBytes& stops = plus_as_space ? kFormStops : kPercentStops;
  non_ascii = false;
  std::string out;
  // The text never grows, so the runs are copied straight into room of its size.
  out.resize_and_overwrite(text.size(), [&](char* dst, std::size_t) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < text.size();) {
      const auto run = copy_until_stop(text.substr(i), stops, dst + o);
      i += run;
      o += run;
      // After the run, i is at the end or on a stop byte, so only stop bytes reach the checks
      // below.
      if (i == text.size()) break;
      char c = text[i++];
      // A '%' needs two hex digits after it to decode; "%41" gives "A", while "%4" and "%zz" stay
      // as they are.
      if (c == '%' && i + 1 < text.size() && is_ascii_hex(text[i]) && is_ascii_hex(text[i + 1])) {
        c = static_cast<char>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
        i += 2;
      } else if (c == '+' && plus_as_space) {
        c = ' ';
      }
      // Catches decoded bytes such as "%E9" and raw bytes above 0x7F, which also stop the run.
      non_ascii |= static_cast<unsigned char>(c) >= 0x80;
      dst[o++] = c;
    }
    return o;
  });
  return out;
}

// Runs the lossy UTF-8 repair only when percent_decode saw a byte above 0x7F; ASCII output is
// returned unchanged.
std::string utf8_text(std::string bytes, bool non_ascii) { return non_ascii ? lossy_utf8(bytes) : bytes; }

// --- Hosts -------------------------------------------------------------------------------------

// Saturates above 2^32: every such value fails the IPv4 parser anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" means hexadecimal and a leading "0" with more after it octal, so "0x7f" and
  // "0177" both give 127, while "0" alone is decimal zero. A bare "0x" leaves no digits and gives
  // 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    // Clamping at 2^32 keeps value * 16 + 15 far below the 64-bit limit, however many digits
    // follow.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 32);
  }
  return value;
}

// Looks only at the last label after dropping one trailing dot: all digits, or a "0x" label that
// parses as hexadecimal, counts. "a.1" and "a.0x" count; "a.1b" and an empty label do not.
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const auto dot = domain.rfind('.');
  const auto last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return last.starts_with("0x") || last.starts_with("0X") ? parse_ipv4_number(last).has_value() : false;
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    // Fails once a sixth part is followed by another dot; so many parts could never pass the count
    // check below.
    if (parts.size() > 5) return std::nullopt;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." drops its empty last part; an empty part anywhere
  // else fails in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// `piece` is the next 16-bit piece to fill and `compress` the piece where "::" stood, or -1.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&] { return p < in.size() ? static_cast<unsigned char>(in[p]) : kEof; };
  if (c() == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c() != kEof) {
    if (piece == 8) return std::nullopt;
    // A colon here follows the one that ended the last piece, so it is the second half of "::"; a
    // second "::" fails. Advancing `piece` makes "::" stand for at least one zero piece, so seven
    // explicit pieces plus "::" fill all eight.
    if (c() == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth leaves c() on a digit, which fails below.
    while (length < 4 && is_ascii_hex(c())) {
      value = value * 16 + hex_value(c());
      ++p;
      ++length;
    }
    // A dot means these digits begin an embedded IPv4 address: p steps back to reread them as
    // decimal, and two free pieces are needed, hence piece at most 6.
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          const int number = c() - '0';
          // No leading zeros: "01" fails while "0" alone is fine, and any number above 255 fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A colon that ends a piece must have more text after it, so a single trailing ':' fails.
    if (c() == ':') {
      ++p;
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    // Moves the pieces written after "::" to the end, walking back from piece 7; the gap stays
    // zero. For "1::2", compress is 2 and the 2 at piece 2 swaps with piece 7, giving
    // 1,0,0,0,0,0,0,2.
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written "::".
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out = "[";
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run already wrote its ':', so one more is enough unless the run
      // starts the address; [1,0,0,0,0,0,0,2] becomes "[1::2]".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 15;
      // Leading zeros are dropped but the last digit is always written, so a zero piece prints
      // "0".
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_domain(std::string_view input) {
  bool non_ascii = false;
  // Decoding comes first, so "%41" reaches the checks as "A" and ends up "a".
  const std::string domain = utf8_text(percent_decode(input, false, non_ascii), non_ascii);
  // An ASCII domain is only lowercased, whatever ToASCII would say of it.
  std::optional<std::string> ascii;
  if (!non_ascii) {
    ascii.emplace(domain.size(), '\0');
    std::transform(domain.begin(), domain.end(), ascii->begin(), ascii_lower);
  } else {
    ascii = domain_to_ascii(domain);
  }
  // Whether lowercased or from domain_to_ascii, the result must be non-empty ASCII with no
  // forbidden domain byte.
  if (!ascii || ascii->empty() || !is_ascii(*ascii)) return std::nullopt;
  for (char c : *ascii)
    if (kForbiddenDomain[static_cast<unsigned char>(c)]) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Rejects forbidden host bytes but allows '%', then encodes only C0 controls, DEL and non-ASCII
// bytes.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (kForbiddenHost[static_cast<unsigned char>(c)]) return std::nullopt;
  std::string out;
  append_encoded(out, input, kC0ControlSet);
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets mean IPv6 whatever the scheme, and the serialized host keeps them.
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Callers pass !special_, so only special schemes get domain parsing.
  return is_opaque ? parse_opaque_host(input) : parse_domain(input);
}

// --- Schemes and paths -------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Schemes without a listed default, file among them, get none, so any explicit port they carry
  // is kept.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  // A letter followed by ':' or '|', as in "C:" or "c|"; the normalized form allows only ':'.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The drive letter must be the whole text or be followed by a slash, backslash, '?' or '#', so
// "C:/x" counts and "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Dot segments also count percent-encoded, in either case, such as "%2E" or ".%2e".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// The input without leading and trailing C0 controls and blanks, without tabs and newlines, and
// with invalid UTF-8 replaced; `storage` holds it when it had to change.
std::string_view clean_input(std::string_view input, std::string& storage) {
  // Most links are ASCII without tabs or newlines: one search tells, and only the ends change.
  constexpr StopBytes kUnclean{0x00, 0x7F, {'\t', '\n', '\r'}, 3};
  if (find_stop(input, kUnclean) == input.size()) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    return input;
  }
  // Only non-ASCII input can hold invalid UTF-8, so only that is repaired, and storage then owns
  // the text the view points into.
  if (!is_ascii(input)) {
    storage = lossy_utf8(input);
    input = storage;
  }
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Tabs and newlines may have sat only at the ends, where trimming already removed them.
  if (input.find('\t') == std::string_view::npos && input.find('\n') == std::string_view::npos &&
      input.find('\r') == std::string_view::npos)
    return input;
  std::string kept;
  kept.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  // The returned view points into storage, so the caller must keep storage alive while using it.
  storage = std::move(kept);
  return storage;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser's state machine, one member per state; a state returns false on failure.
class Parser {
 public:
  // `base` may be null; the states that read it without a check are only reached after one.
  Parser(std::string_view input, const Url* base)
      : in_(input), n_(static_cast<std::ptrdiff_t>(input.size())), base_(base) {}

  // Each turn steps one byte, with kEof once p_ reaches the end. A byte stepped back at the end
  // feeds kEof again, now to the new state. The parse ends after a step that leaves p_ at or past
  // the end.
  std::optional<Url> run() {
    for (;; ++p_) {
      if (!step(p_ < n_ ? static_cast<unsigned char>(in_[p_]) : kEof)) return std::nullopt;
      if (p_ >= n_) return std::move(url_);
    }
  }

 private:
  // Only valid while the path holds segments; std::get throws bad_variant_access on an opaque
  // path.
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path); }
  // Only where `c` is not the end.
  std::string_view remaining() const { return in_.substr(static_cast<std::size_t>(p_ + 1)); }
  // From the current byte on; the query and fragment states consume it whole.
  std::string_view rest() const { return in_.substr(static_cast<std::size_t>(p_)); }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    // special_ must follow every scheme change, since is_slash and the host and path states read
    // it.
    special_ = is_special_scheme(url_.scheme);
  }

  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

  // Drops the last segment, except that a file URL whose only segment is a normalized drive letter
  // keeps it, so ".." cannot climb above "C:".
  void shorten_path() {
    auto& path = segments();
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void start_query() {
    // An engaged but empty query records a '?' with nothing after it; get_href writes that '?',
    // get_search does not.
    url_.query.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }

  void take_base_authority() {
    // Copies userinfo, host and port only; path and query are left to the caller.
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        return true;
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return true;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return true;
      case State::Relative: relative(c); return true;
      case State::RelativeSlash:
        // For special schemes either slash starts the authority, otherwise only '/'; any other
        // byte keeps the base's authority and is reread as path.
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          take_base_authority();
          state_ = State::Path;
          --p_;
        }
        return true;
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // "//" is skipped whole; anything else is reread, and the next state skips whatever
        // slashes or backslashes are there.
        if (c == '/' && remaining().starts_with('/'))
          ++p_;
        else
          --p_;
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return true;
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: file(c); return true;
      case State::FileSlash: file_slash(c); return true;
      case State::FileHost: return file_host(c);
      case State::PathStart: path_start(c); return true;
      case State::Path: path(c); return true;
      case State::OpaquePath: opaque_path(c); return true;
      // The query and fragment cases take all that is left at once instead of one byte.
      case State::Query: query(); return true;
      case State::Fragment:
        append_encoded(*url_.fragment, rest(), kFragmentSet);
        p_ = n_;
        return true;
    }
    // Only reached for a value outside the enumerators.
    return false;
  }

  bool scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
    } else if (c == ':') {
      set_scheme(std::move(buffer_));
      buffer_.clear();
      // file always goes to File; a special scheme matching the base's may be relative; other
      // special schemes expect slashes; a non-special scheme followed by '/' may have an
      // authority, with that slash stepped over; anything else makes the path opaque.
      if (url_.scheme == "file") {
        state_ = State::File;
      } else if (special_ && base_ && base_->scheme == url_.scheme) {
        state_ = State::SpecialRelativeOrAuthority;
      } else if (special_) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::PathOrAuthority;
        ++p_;
      } else {
        // An opaque path is one string instead of segments.
        url_.path = std::string();
        state_ = State::OpaquePath;
      }
    } else {
      buffer_.clear();
      state_ = State::NoScheme;
      // Any other byte means there was no scheme: a p_ of -1 makes the next step reread the input
      // from its start, now against the base.
      p_ = -1;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Without a scheme a base is required, and a base with an opaque path only accepts input that
    // starts with '#'.
    if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
    if (base_->has_opaque_path()) {
      set_scheme(base_->scheme);
      url_.path = base_->path;
      url_.query = base_->query;
      // The current byte is that '#', which the loop's increment then steps past.
      start_fragment();
    } else {
      state_ = base_->scheme == "file" ? State::File : State::Relative;
      --p_;
    }
    return true;
  }

  void relative(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return;
    }
    // Non-slash input starts from a copy of the base's authority, path and query; '?' replaces the
    // query, '#' keeps it, and empty input yields the base without its fragment.
    take_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      --p_;
    }
  }

  bool authority(int c) {
    if (c == '@') {
      // `buffer_` holds everything since the last '@'. An earlier '@' becomes "%40" in the part
      // being written, and only the first ':' splits name from password; "a:b:c@h" gives user "a"
      // and password "b%3Ac".
      auto* target = password_token_seen_ ? &url_.password : &url_.username;
      if (at_sign_seen_) target->append("%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          target = &url_.password;
          continue;
        }
        const auto byte = static_cast<unsigned char>(b);
        if (kUserinfoSet[byte])
          append_percent_byte(*target, byte);
        else
          target->push_back(b);
      }
      buffer_.clear();
    } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // Steps back over the buffered host and its terminator so Host rereads them; for "u@h/", p_
      // moves from the '/' to the '@' and the increment lands on 'h'.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 address; the first one outside starts the port, and
    // an empty host before it fails.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!(url_.host = parse_host(buffer_, !special_))) return false;
      buffer_.clear();
      state_ = State::Port;
    } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      --p_;
      // Special schemes need a host; other schemes may end with an empty one, which opaque parsing
      // accepts.
      if (special_ && buffer_.empty()) return false;
      if (!(url_.host = parse_host(buffer_, !special_))) return false;
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c));
    }
    return true;
  }

  bool port(int c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    // Any other byte that is not a terminator fails, as in "h:8a".
    if (c != kEof && c != '?' && c != '#' && !is_slash(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Checking after each digit stops at 65536, long before 32 bits could overflow.
        if (value > 65535) return false;
      }
      const auto port = static_cast<std::uint16_t>(value);
      url_.port = port == default_port(url_.scheme) ? std::nullopt : std::optional(port);
      buffer_.clear();
    }
    state_ = State::PathStart;
    --p_;
    return true;
  }

  void file(int c) {
    set_scheme("file");
    // A file URL always has a host, empty unless set below.
    url_.host.emplace();
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        start_query();
        return;
      }
      if (c == '#') {
        start_fragment();
        return;
      }
      // Other input replaces the base's last segment, or every segment when it begins with a drive
      // letter, and is reread as path.
      if (c != kEof) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(rest()))
          shorten_path();
        else
          segments().clear();
        state_ = State::Path;
        --p_;
      }
      return;
    }
    state_ = State::Path;
    --p_;
  }

  void file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path);
      if (!starts_with_windows_drive_letter(rest()) && base_path && !base_path->empty() &&
          is_normalized_windows_drive_letter(base_path->front()))
        segments().push_back(base_path->front());
    }
    state_ = State::Path;
    --p_;
  }

  bool file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    --p_;
    // A drive letter after "//" is no host: the buffer stays, and Path pushes it as the first
    // segment with '|' written as ':'.
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::Path;  // the buffer becomes the first segment
    } else if (buffer_.empty()) {
      url_.host.emplace();
      state_ = State::PathStart;
    } else {
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return false;
      // "localhost" becomes the empty host.
      if (*parsed == "localhost") parsed->clear();
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::PathStart;
    }
    return true;
  }

  // Special schemes enter Path with one slash consumed; other schemes may go straight to the query
  // or fragment with an empty path, and at the end leave the path as it is.
  void path_start(int c) {
    if (special_) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --p_;
    }
  }

  void path(int c) {
    // Bytes up to the next slash, '?', '#' or the end make one segment, encoded with the path set.
    if (c != kEof && c != '?' && c != '#' && !is_slash(c)) {
      const auto byte = static_cast<unsigned char>(c);
      if (kPathSet[byte])
        append_percent_byte(buffer_, byte);
      else
        buffer_.push_back(static_cast<char>(c));
      return;
    }
    auto& path = segments();
    // ".." drops a segment and "." adds none; when either ends the path, an empty segment is added
    // so it ends in '/', so "/a/b/.." gives "/a/".
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!is_slash(c)) path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(c)) path.emplace_back();
    } else {
      // The first segment of a file URL that is a drive letter is normalized, "C|" to "C:".
      if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
  }

  void opaque_path(int c) {
    auto& path = std::get<std::string>(url_.path);
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      const auto next = remaining();
      // A blank right before '?' or '#' is written "%20"; other blanks stay.
      path += next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      const auto byte = static_cast<unsigned char>(c);
      if (kC0ControlSet[byte])
        append_percent_byte(path, byte);
      else
        path.push_back(static_cast<char>(c));
    }
  }

  // Takes the whole query at once: it ends at the first "#" or the end of the input. The bytes
  // of the query set and "#" stop a search; the runs between them are appended whole.
  void query() {
    const auto text = rest();
    auto& out = *url_.query;
    std::size_t i = 0;
    for (;;) {
      const auto run = find_stop(text.substr(i), special_ ? kSpecialQueryStops : kQueryStops);
      out.append(text.substr(i, run));
      i += run;
      // Each stop byte other than '#' is encoded and the search goes on.
      if (i == text.size() || text[i] == '#') break;
      append_percent_byte(out, static_cast<unsigned char>(text[i++]));
    }
    // p_ lands on the '#' or the end; on '#' the fragment starts and the increment steps past it.
    p_ += static_cast<std::ptrdiff_t>(i);
    if (p_ < n_) start_fragment();
  }

  std::string_view in_;
  std::ptrdiff_t n_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Shared by the scheme, authority, host, port, file host and path states; each clears it when
  // done with it.
  std::string buffer_;
  // Signed so it can step below zero, to -1 before the first byte.
  std::ptrdiff_t p_ = 0;
  bool special_ = false;
  // Carries the userinfo split across several '@' signs, together with password_token_seen_.
  bool at_sign_seen_ = false;
  // Keeps IPv6 colons from starting the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Calls `take(name, value)` for each pair of the form-urlencoded text.
template <typename Take>
void for_each_form_pair(std::string_view input, Take take) {
  std::size_t start = 0;
  // `start <= size` lets the piece after a final '&' be read; empty pieces, as in "a&&b", are
  // skipped.
  while (start <= input.size()) {
    const auto amp = std::min(input.find('&', start), input.size());
    const auto piece = input.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    // Only the first '=' splits, so "a=b=c" gives "a" and "b=c"; without '=' the value is empty.
    const auto eq = std::min(piece.find('='), piece.size());
    bool name_non_ascii = false;
    bool value_non_ascii = false;
    std::string name = percent_decode(piece.substr(0, eq), true, name_non_ascii);
    std::string value = percent_decode(piece.substr(std::min(eq + 1, piece.size())), true, value_non_ascii);
    take(utf8_text(std::move(name), name_non_ascii), utf8_text(std::move(value), value_non_ascii));
  }
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Userinfo is written only when a name or password is set; a present but empty query or fragment
// still writes its '?' or '#'.
std::string Url::get_href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += get_host();
  } else if (const auto* segments = std::get_if<std::vector<std::string>>(&path);
             segments && segments->size() > 1 && segments->front().empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as a host
  }
  out += get_pathname();
  out += query ? "?" + *query : "";
  out += fragment ? "#" + *fragment : "";
  return out;
}

std::string Url::get_protocol() const { return scheme + ":"; }

std::string Url::get_host() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::get_hostname() const { return host.value_or(""); }

std::string Url::get_port() const { return port ? std::to_string(*port) : ""; }

// An empty segment list gives an empty pathname; each segment is written after a '/'.
std::string Url::get_pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(path)) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Unlike get_href, an empty query gives nothing, not "?".
std::string Url::get_search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::get_hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  std::string storage;
  // storage outlives the parse, since the cleaned view may point into it.
  return Parser(clean_input(input, storage), base).run();
}

// Decodes with '+' kept as it is, repairing UTF-8 only when a byte above 0x7F came out.
std::string percent_decode_text(std::string_view text) {
  bool non_ascii = false;
  std::string bytes = percent_decode(text, false, non_ascii);
  return utf8_text(std::move(bytes), non_ascii);
}

// Pairs come out in input order, with duplicates kept.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_form_pair(
      input, [&](std::string name, std::string value) { pairs.emplace_back(std::move(name), std::move(value)); });
  return pairs;
}

}  // namespace ambrelin
