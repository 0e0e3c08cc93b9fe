/*
 * Builds a mail draft in EML form with one document attached as base64, writes it through
 * Desktop::replace_file into a new private folder, and opens it with the file's handler. Callers
 * either draft an existing file, save a document into the program's temporary folder and draft
 * that, or write a request's document there first. Each takes a DraftOffice turn, whose number
 * names the draft folder. DraftPieces streams the head, the To value, the attachment and the tail,
 * so neither the attachment nor the recipients is copied whole.
 */
#include "core/email.h"

#include <array>
#include <utility>

#include "core/base64.h"
#include "core/payload.h"
#include "core/paths.h"
#include "core/system_error.h"
#include "core/text.h"

namespace ambrelin {
namespace {

constexpr std::string_view kBoundary = "----=_OutlookBoundary_001";
constexpr std::string_view kCrlf = "\r\n";
// The longest quoted-printable line, counting the "=" of a soft break.
constexpr std::size_t kMaxLine = 76;

// A header value never starts a new header line: control characters become blanks.
std::string header_value(std::string_view value) {
  // Every byte below 0x20, CR, LF and tab included, becomes a space; DEL and bytes of 0x80 and
  // above are kept.
  std::string out(value);
  for (auto& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

// The value of a quoted-string parameter, its quote and backslash escaped.
std::string quoted_parameter(std::string_view value) {
  std::string out = "\"";
  for (const char c : header_value(value)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void append_qp_line(std::string& out, std::string_view line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    // Printable ASCII other than = is literal, and so are space and tab unless they are last on
    // the line, where they are encoded; everything else becomes =XX in uppercase hex.
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
    const std::size_t width = literal ? 1 : 3;
    // A soft break leaves room for its "="; the line's last group may use the whole width.
    if (column + width > kMaxLine - 1 && !(last && column + width <= kMaxLine)) {
      out.append("=\r\n");
      column = 0;
    }
    if (literal) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    column += width;
  }
}

}  // namespace

std::string quoted_printable(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  for (;;) {
    // CRLF, a lone CR and a lone LF each end one line and become one CRLF, so a, LF, b, CRLF, c
    // gives a, CRLF, b, CRLF, c; an empty body gives the empty text.
    const auto end = body.find_first_of("\r\n");
    append_qp_line(out, body.substr(0, end));
    if (end == std::string_view::npos) return out;
    out.append(kCrlf);
    body.remove_prefix(end + (body.substr(end, 2) == "\r\n" ? 2 : 1));
  }
}

std::string attachment_name(std::string_view file_path) {
  // The extended prefix goes first, so that the drive test sees the drive letter.
  file_path = without_extended_prefix(file_path);
  // A drive such as C: is no name, and neither is the rest of C:foo before the name.
  if (file_path.size() >= 2 && file_path[1] == ':' &&
      ((file_path[0] >= 'A' && file_path[0] <= 'Z') || (file_path[0] >= 'a' && file_path[0] <= 'z')))
    file_path.remove_prefix(2);
  std::string_view last;
  while (!file_path.empty()) {
    const auto sep = file_path.find_first_of("\\/");
    const auto piece = file_path.substr(0, sep);
    // Empty and "." pieces are skipped: a/b/ gives b, and C:\docs\.\r.pdf gives r.pdf.
    if (!piece.empty() && piece != ".") last = piece;
    if (sep == std::string_view::npos) break;
    file_path.remove_prefix(sep + 1);
  }
  if (last.empty() || last == "..") return "attachment";
  return std::string(last);
}

std::string_view content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes = {{
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  }};
  if (const auto extension = name_extension(name)) {
    // Case is ignored, so SCAN.PDF gives application/pdf; a name with no extension or an unknown
    // one gives application/octet-stream.
    const auto lower = ascii_lowercase(*extension);
    for (const auto& [ext, type] : kTypes)
      if (lower == ext) return type;
  }
  return "application/octet-stream";
}

// Kept apart from the To value, so that DraftPieces can stream the recipients between the two
// halves of the head.
std::string_view EmlDraft::head_before_to() { return "X-Unsent: 1\r\nTo: "; }

std::string EmlDraft::head() const {
  return std::string(head_before_to()).append(header_value(to)).append(head_after_to());
}

std::string EmlDraft::head_after_to() const {
  const std::string name = quoted_parameter(attachment_name);
  const std::string qp = quoted_printable(body);
  std::string out(kCrlf);
  out.reserve(512 + subject.size() + qp.size() + 2 * name.size());
  auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(a).append(b).append(c).append(kCrlf);
  };
  line("Subject: ", header_value(subject));
  line("MIME-Version: 1.0");
  line("Content-Type: multipart/mixed; boundary=\"", kBoundary, "\"");
  line("");
  line("--", kBoundary);
  line("Content-Type: text/plain; charset=UTF-8");
  line("Content-Transfer-Encoding: quoted-printable");
  line("");
  line(qp);
  line("");
  line("--", kBoundary);
  line("Content-Type: ", content_type, "; name=" + name);
  line("Content-Transfer-Encoding: base64");
  line("Content-Disposition: attachment; filename=", name);
  line("");
  return out;
}

std::string_view EmlDraft::tail() {
  // CRLF ends the last base64 line and a blank line follows, then the closing boundary with its
  // trailing --.
  static const std::string tail = std::string("\r\n\r\n--").append(kBoundary).append("--\r\n");
  return tail;
}

namespace {

std::string draft_create_error(std::error_code error) {
  return "Failed to create temp EML file: " + system_error_text(error);
}

// Each draft lies in a folder of its own inside the program's private folder: no later draft
// overwrites it before the mail program has read it, and no other user can read it.
Result<std::filesystem::path> new_draft_dir(Desktop& desktop, DraftOffice::Turn& turn) {
  auto app_dir = app_temp_dir(desktop);
  if (!app_dir) return app_dir;
  // The folder is named by process id and turn number: the id keeps processes apart, and the
  // number keeps this process's drafts apart.
  const auto dir =
      *app_dir / "drafts" / (std::to_string(desktop.process_id()) + "-" + std::to_string(turn.next_number()));
  if (auto made = desktop.create_private_dirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

std::string read_error(std::error_code error) { return "Failed to read file: " + system_error_text(error); }

// The To value in pieces of bounded size, each control character a blank: what a split at the
// commas and a join by ", " would give, without a copy of the whole.
class RecipientPieces {
 public:
  // `joined` means the text already is the To value and is taken as one piece; otherwise it is
  // split at commas and trimmed. The Recipients must outlive this object, since only views of its
  // text are kept.
  explicit RecipientPieces(const Recipients& to) : rest_(to.text), joined_(to.joined) {}

  // Empty once all is out.
  std::string_view next(std::string& buffer) {
    buffer.clear();
    while (buffer.size() < kPiece) {
      // Stops when no piece is left. A partly filled buffer is still returned, and the empty view
      // comes only once everything is out.
      if (piece_.empty() && !take_piece(buffer)) break;
      // This is the room left in the buffer. min guards a buffer that the ", " has just pushed
      // past kPiece; that yields an empty part and ends the call, with the piece kept for the next
      // call.
      const auto part = piece_.substr(0, kPiece - std::min(kPiece, buffer.size()));
      for (const char c : part) buffer.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
      piece_.remove_prefix(part.size());
    }
    return buffer;
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  bool take_piece(std::string& buffer) {
    if (joined_) {
      piece_ = std::exchange(rest_, {});
      return !piece_.empty();
    }
    while (!rest_.empty()) {
      const auto comma = rest_.find(',');
      // Pieces that are empty after trimming are dropped: "a@x, ,b@y" gives "a@x, b@y".
      piece_ = trim_white_space(rest_.substr(0, comma));
      rest_ = comma == std::string_view::npos ? std::string_view() : rest_.substr(comma + 1);
      if (piece_.empty()) continue;
      // The separator is written when the next piece is taken, before every piece but the first.
      if (!std::exchange(first_, false)) buffer.append(", ");
      return true;
    }
    return false;
  }

  std::string_view rest_;
  std::string_view piece_;
  bool joined_;
  bool first_ = true;
};

// A draft's pieces as they are written: its head (the To value from its own text), the
// attachment's base64 a block at a time as the block is read from its file, its tail. No whole
// copy of the attachment or of the recipients is held.
class DraftPieces {
 public:
  DraftPieces(const Recipients& to, std::string head_after_to, FileReader& attachment)
      : to_(to), head_after_to_(std::move(head_after_to)), attachment_(attachment) {}

  // Each call gives the next piece; an empty view comes only at Stage::end, which ends
  // replace_file's reading. A piece stays valid until the next call, as NextPiece requires.
  Result<std::string_view> next() {
    switch (stage_) {
      case Stage::head: stage_ = Stage::to; return EmlDraft::head_before_to();
      case Stage::to:
        if (const auto piece = to_.next(text_); !piece.empty()) return piece;
        stage_ = Stage::attachment;
        return std::string_view(head_after_to_);
      case Stage::attachment: {
        // Whole groups of three bytes but at the end, so that the blocks' base64 is the file's.
        auto n = attachment_.read(block_);
        if (!n) {
          // Recorded so that the caller can tell a read failure from a write failure.
          read_failed_ = true;
          return std::unexpected(n.error());
        }
        // A short read is the file's end. A file of 786433 bytes gives one full block, whose 1 MiB
        // of base64 has no padding, then one byte, whose base64 is two characters and ==.
        if (*n < block_.size()) stage_ = Stage::tail;
        // An empty final read goes straight on to the tail rather than returning an empty piece,
        // which would end the writing early.
        if (*n == 0) return next();
        text_.clear();
        base64_encode_append(text_, std::string_view(block_.data(), *n));
        return text_;
      }
      case Stage::tail: stage_ = Stage::end; return EmlDraft::tail();
      case Stage::end: return std::string_view();
    }
    return std::string_view();
  }
  bool read_failed() const { return read_failed_; }

 private:
  enum class Stage { head, to, attachment, tail, end };
  static constexpr std::size_t kBlock = 3 * 256 * 1024;  // its base64 is 1 MiB
  Stage stage_ = Stage::head;
  RecipientPieces to_;
  std::string head_after_to_;
  FileReader& attachment_;
  std::vector<char> block_ = std::vector<char>(kBlock);
  std::string text_;
  bool read_failed_ = false;
};

// The draft itself, in the caller's turn.
Outcome draft_with_attachment(Desktop& desktop, DraftOffice::Turn& turn, std::string_view file_path,
                              const Recipients& to, std::string_view body, std::string_view subject) {
  // The file is opened before the folder is made, so an unreadable file leaves no folder behind.
  auto file = desktop.open_for_reading(path_from_text(file_path));
  if (!file) return fail(read_error(file.error()));
  const std::string name = attachment_name(file_path);

  auto dir = new_draft_dir(desktop, turn);
  if (!dir) return fail(draft_create_error(dir.error()));
  const auto path = *dir / "outlook_draft.eml";
  // The To value is left empty in the EmlDraft because DraftPieces streams it; the body's
  // quoted-printable form is built here in full.
  DraftPieces pieces(to, EmlDraft{{}, subject, body, name, content_type_for(name)}.head_after_to(), **file);
  if (auto written = desktop.replace_file(path, [&pieces] { return pieces.next(); }); !written) {
    (void)desktop.remove_empty_dir(*dir);
    const auto& e = written.error();
    // A read failure surfaces as a failed write stage that carries the read's error, so it is
    // tested first.
    if (pieces.read_failed()) return fail(read_error(e.error));
    if (e.stage == ReplaceStage::write) return fail("Failed to write EML content: " + system_error_text(e.error));
    return fail(draft_create_error(e.error));
  }
  if (auto opened = desktop.open_file(path); !opened)
    return fail("Failed to open EML file: " + system_error_text(opened.error()));
  return "Opened draft email with attachment: " + name;
}

}  // namespace

Outcome open_outlook_with_attachment(const AppHandle& app, std::string_view file_path,
                                     const std::vector<std::string>& recipients, std::string_view body,
                                     std::string_view subject) {
  // The list is joined here with ", " and taken as one piece, not split at commas: a@x and b@y
  // give "a@x, b@y".
  Recipients to{{}, true};
  for (std::size_t i = 0; i < recipients.size(); ++i) to.text.append(i ? ", " : "").append(recipients[i]);
  auto turn = app.state<DraftOffice>().take_turn();
  return draft_with_attachment(app.desktop(), turn, file_path, to, body, subject);
}

namespace {

// Validates the name, saves under it in the program's temporary folder with `save` (desktop, path
// text) and drafts the saved file.
template <class Save>
Outcome save_then_draft(const AppHandle& app, std::string_view file_name, const Save& save, std::string_view to,
                        std::string_view body, std::string_view subject,
                        const std::function<void(const Result<std::filesystem::path>&)>& on_resolved) {
  auto name = validate_file_name(file_name, std::nullopt);
  if (!name) return fail(std::move(name.error()));
  auto dir = app_temp_dir(app);
  if (!dir) return fail(temp_dir_error(dir.error()));
  // The folder keeps the system's separators; only the one before the name is a "/".
  const std::string path = path_text(*dir) + "/" + *name;
  Desktop& desktop = app.desktop();
  auto turn = app.state<DraftOffice>().take_turn();
  if (auto saved = save(desktop, path); !saved) return fail(save_file_error(saved.error()));
  const auto resolved = desktop.canonical(path_from_text(path));
  // Called with either outcome, before the failure test, so a resolution error is shown too.
  if (on_resolved) on_resolved(resolved);
  if (!resolved) return fail(resolve_path_error(path, resolved.error()));
  return draft_with_attachment(desktop, turn, without_extended_prefix(path_text(*resolved)),
                               Recipients{std::string(to)}, body, subject);
}

}  // namespace

Outcome save_and_draft(const AppHandle& app, std::string_view file_name, std::string document, std::string_view to,
                       std::string_view body, std::string_view subject,
                       const std::function<void(const Result<std::filesystem::path>&)>& on_resolved) {
  const auto save = [&](Desktop& desktop, const std::string& path) {
    return save_base64_file(desktop, std::move(document), path);
  };
  return save_then_draft(app, file_name, save, to, body, subject, on_resolved);
}

Outcome save_decoded_and_draft(const AppHandle& app, std::string_view file_name, const DecodedDocument& document,
                               std::string_view to, std::string_view body, std::string_view subject) {
  const auto save = [&](Desktop& desktop, const std::string& path) {
    return save_decoded_file(desktop, document, path);
  };
  return save_then_draft(app, file_name, save, to, body, subject, {});
}

Outcome handle_email_payload(const AppHandle& app, EmailRequest& request) {
  Desktop& desktop = app.desktop();
  auto temp = app_temp_dir(app);
  if (!temp) return fail(temp_dir_error(temp.error()));
  const auto path = *temp / path_from_text(request.file_name);
  auto& document = request.pdf;
  // A document that failed is reported before anything is written.
  if (const auto* error = document.error()) return fail(*error);
  auto turn = app.state<DraftOffice>().take_turn();
  std::optional<std::error_code> unwritten;
  // An in-memory document is written by replace_file; any other is committed under the file name
  // in the folder.
  if (document.in_memory()) {
    if (auto written = desktop.replace_file(path, document.bytes()); !written) unwritten = written.error().error;
  } else if (auto written = document.commit(*temp, request.file_name); !written) {
    unwritten = written.error();
  }
  // Released whether or not the write succeeded, before any failure is reported.
  document.release();
  if (unwritten) return fail(attachment_write_error(*unwritten));
  auto resolved = desktop.canonical(path);
  if (!resolved) return fail(attachment_path_error(resolved.error()));
  return draft_with_attachment(desktop, turn, without_extended_prefix(path_text(*resolved)), request.to, request.body,
                               request.subject);
}

}  // namespace ambrelin
