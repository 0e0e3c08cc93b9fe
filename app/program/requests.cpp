#include "program/requests.h"

#include <boost/json/basic_parser_impl.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/payload.h"
#include "core/text.h"

namespace ambrelin {
namespace {

using boost::json::error_code;
using boost::json::string_view;

enum class Key { other, subject, body, file_name, to, pdf_base64 };

// No key name of ours is longer; a longer key is none of them.
constexpr std::size_t kLongestKey = 10;

Key key_of(std::string_view name) {
  if (name == "subject") return Key::subject;
  if (name == "body") return Key::body;
  if (name == "file_name") return Key::file_name;
  if (name == "to") return Key::to;
  if (name == "pdf_base64") return Key::pdf_base64;
  return Key::other;
}

// The value last given under a key of the body's object: a string, or something else.
struct Text {
  bool present = false;
  bool is_string = false;
  std::string text;
  void start() {
    present = true;
    is_string = false;
    text.clear();
  }
  // Like a string under the key of a parsed object, non-empty when asked.
  const std::string* get(bool non_empty) const {
    return present && is_string && !(non_empty && text.empty()) ? &text : nullptr;
  }
};

}  // namespace

std::string missing_or_invalid(std::string_view key) { return "missing or invalid '" + std::string(key) + "'"; }

struct RequestBody::Handler {
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit Handler(Desktop& desktop) : desktop(desktop) {}

  // Once a value is long it takes at once the room of what is left of the body, which bounds it:
  // doubling would copy it on the way and leave the old rooms behind. Some room more lets a message
  // that echoes the value (a file name) be made of the value itself; untouched, the room costs no
  // memory.
  static constexpr std::size_t kLongValue = 1 << 20;
  static constexpr std::size_t kEchoRoom = 64 << 10;
  void append(std::string& value, string_view s) {
    if (left && value.size() + s.size() > value.capacity() && value.size() >= kLongValue)
      value.reserve(value.size() + *left + kEchoRoom);
    value.append(s.data(), s.size());
  }

  Desktop& desktop;
  std::optional<std::uint64_t> left;  // an upper bound of the body still to come, when declared
  std::size_t depth = 0;  // containers open
  bool top_is_object = false;
  std::string key;
  Key current = Key::other;  // the key whose value comes at depth 1
  Text subject, body, file_name, to;
  bool to_is_array = false;
  bool in_to_array = false;
  // The array's recipients joined as the draft's To value wants them, each grown in place: no
  // more room than their share of the body, whatever their number.
  std::string to_list;
  std::size_t element_start = 0;
  Text pdf;  // `text` stays empty: the payload goes to the document
  std::size_t pdf_length = 0;
  std::optional<DecodedDocument> document;

  Text* text_for(Key k) {
    switch (k) {
      case Key::subject: return &subject;
      case Key::body: return &body;
      case Key::file_name: return &file_name;
      case Key::to: return &to;
      case Key::pdf_base64: return &pdf;
      case Key::other: return nullptr;
    }
    return nullptr;
  }

  bool top_value() const { return depth == 1 && top_is_object; }

  void begin_value_of(Key k) {
    current = k;
    if (Text* t = text_for(k)) t->start();
    if (k == Key::to) {
      to_is_array = false;
      to_list.clear();
      element_start = 0;
    }
    if (k == Key::pdf_base64) {
      pdf_length = 0;
      document.emplace(desktop);  // a duplicate's document, and its file, go
    }
  }

  void string_part(string_view s) {
    if (top_value()) {
      if (current == Key::pdf_base64) {
        pdf_length += s.size();
        document->feed(s);
      } else if (Text* t = text_for(current)) {
        append(t->text, s);
      }
    } else if (in_to_array && depth == 2) {
      append(to_list, s);
    }
  }

  // The element just read, trimmed, and after the one before it with ", "; an empty one goes.
  void end_element() {
    const auto element = trim_white_space(std::string_view(to_list).substr(element_start));
    if (element.empty()) {
      to_list.resize(element_start);
    } else {
      const std::size_t from = element.data() - to_list.data();
      to_list.resize(from + element.size());
      to_list.replace(element_start, from - element_start, element_start > 0 ? ", " : "");
    }
    element_start = to_list.size();
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    if (top_value() && current == Key::to) to_is_array = in_to_array = true;
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    if (--depth == 1) in_to_array = false;
    return true;
  }
  bool on_object_begin(error_code&) {
    if (depth == 0) top_is_object = true;
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    --depth;
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    string_part(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    string_part(s);
    if (top_value()) {
      if (Text* t = text_for(current)) t->is_string = true;
      if (current == Key::pdf_base64) document->finish();
    } else if (in_to_array && depth == 2) {
      end_element();
    }
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth == 1 && key.size() <= kLongestKey) key.append(s.data(), std::min(s.size(), kLongestKey + 1));
    return true;
  }
  bool on_key(string_view s, std::size_t n, error_code& ec) {
    if (depth != 1) return true;
    on_key_part(s, n, ec);
    begin_value_of(key.size() <= kLongestKey ? key_of(key) : Key::other);
    key.clear();
    return true;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

struct RequestBody::Parser {
  Parser(Desktop& desktop, std::optional<std::uint64_t> declared)
      : json(boost::json::parse_options{}, desktop), declared(declared) {}
  boost::json::basic_parser<Handler> json;
  std::optional<std::uint64_t> declared;
  std::uint64_t fed = 0;
  error_code ec;
  std::string held;    // the end of the last piece, which may cut an escape
  std::string joined;  // what is held with the next piece
};

RequestBody::RequestBody(Desktop& desktop, std::optional<std::uint64_t> declared_size)
    : parser_(std::make_unique<Parser>(desktop, declared_size)) {}
RequestBody::~RequestBody() = default;

namespace {

// As the whole text would be parsed: one document, then only white space.
void write(RequestBody::Parser& p, std::string_view piece) {
  if (p.ec || piece.empty()) return;
  if (p.json.done()) {
    if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) p.ec = boost::json::error::extra_data;
    return;
  }
  const std::size_t n = p.json.write_some(true, piece.data(), piece.size(), p.ec);
  if (!p.ec && n < piece.size()) p.ec = boost::json::error::extra_data;
}

// No escape is longer than a surrogate pair's two.
constexpr std::size_t kUnicodeEscape = 6;
constexpr std::size_t kLongestEscape = 2 * kUnicodeEscape;

}  // namespace

// The parser judges an escape that a piece cuts otherwise than the whole escape; so what may be
// the start of one at a piece's end waits for the next piece, and a body's error text is the one
// the whole body gives, wherever it was cut.
void RequestBody::feed(std::string_view piece) {
  auto& p = *parser_;
  if (p.ec || piece.empty()) return;
  if (p.declared) p.json.handler().left = *p.declared - std::min(*p.declared, p.fed) + p.held.size();
  p.fed += piece.size();
  if (!p.held.empty()) {
    p.joined.assign(p.held).append(piece);
    piece = p.joined;
  }
  const auto tail = piece.substr(piece.size() - std::min(piece.size(), kLongestEscape));
  const auto backslash = tail.find('\\');
  std::size_t cut = backslash == std::string_view::npos ? piece.size() : piece.size() - tail.size() + backslash;
  // The escape held back may be the second of a pair, which the parser must meet with the first.
  if (cut < piece.size() && cut >= kUnicodeEscape && piece.substr(cut - kUnicodeEscape, 2) == "\\u")
    cut -= kUnicodeEscape;
  p.held.assign(piece.substr(cut));
  write(p, piece.substr(0, cut));
}

std::expected<void, std::string> RequestBody::finish() {
  auto& p = *parser_;
  write(p, std::exchange(p.held, {}));
  if (!p.ec && !p.json.done()) p.json.write_some(false, nullptr, 0, p.ec);
  if (p.ec) return std::unexpected("Invalid JSON body: " + p.ec.message());
  return {};
}

std::expected<PrintRequest, std::string> RequestBody::print_request() && {
  auto& h = parser_->json.handler();
  const auto* file_name = h.file_name.get(true);
  if (!file_name) return std::unexpected(missing_or_invalid("file_name"));
  if (!h.pdf.get(false) || h.pdf_length == 0) return std::unexpected(missing_or_invalid("pdf_base64"));
  return PrintRequest{std::move(h.file_name.text), std::move(*h.document)};
}

std::expected<EmailRequest, std::string> RequestBody::email_request() && {
  auto& h = parser_->json.handler();
  if (!h.subject.get(false)) return std::unexpected(missing_or_invalid("subject"));
  if (!h.body.get(false)) return std::unexpected(missing_or_invalid("body"));
  const auto* file_name = h.file_name.get(true);
  if (!file_name) return std::unexpected(missing_or_invalid("file_name"));
  auto name = validate_file_name(*file_name, std::nullopt);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!h.pdf.get(false) || h.pdf_length == 0) return std::unexpected(missing_or_invalid("pdf_base64"));

  Recipients to;
  if (h.to.get(false))
    to = {std::move(h.to.text), false};
  else if (h.to.present && h.to_is_array)
    to = {std::move(h.to_list), true};
  else
    return std::unexpected(missing_or_invalid("to"));
  return EmailRequest{std::move(h.subject.text), std::move(h.body.text), std::move(*name), std::move(*h.document),
                      std::move(to)};
}

std::expected<PrintRequest, std::string> parse_print_request(Desktop& desktop, std::string_view text) {
  RequestBody body(desktop);
  body.feed(text);
  if (auto parsed = body.finish(); !parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(body).print_request();
}

std::expected<EmailRequest, std::string> parse_email_request(Desktop& desktop, std::string_view text) {
  RequestBody body(desktop);
  body.feed(text);
  if (auto parsed = body.finish(); !parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(body).email_request();
}

}  // namespace ambrelin
