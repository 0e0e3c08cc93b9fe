#pragma once
// E-mail drafts: a file becomes the attachment of an unsent message that the mail program opens.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/outcome.h"
#include "core/desktop.h"
#include "core/payload.h"

namespace ambrelin {

// What a draft is made of besides its attachment. The draft file is MIME multipart/mixed with
// CRLF lines, marked unsent: its head, the attachment's base64 on one line, its tail.
struct EmlDraft {
  std::string_view to;
  std::string_view subject;
  std::string_view body;
  std::string_view attachment_name;
  std::string_view content_type;

  [[nodiscard]] std::string head() const;
  // The head in three pieces, so that a long To line is written from its own text: what comes
  // before the To value, the value (each control character a blank), and the rest of the head.
  [[nodiscard]] static std::string_view head_before_to();
  [[nodiscard]] std::string head_after_to() const;
  [[nodiscard]] static std::string_view tail();
};

// The recipients of a draft as one text, whatever their number: either joined by ", " already,
// or a comma-separated text whose pieces are trimmed, and the empty ones dropped, as the draft
// is written.
struct Recipients {
  std::string text;
  bool joined = false;
};

// RFC 2045 quoted-printable with CRLF hard breaks and lines of at most 76 characters.
[[nodiscard]] std::string quoted_printable(std::string_view body);

// The last component of a path where "\" and "/" both separate; "attachment" when there is none.
[[nodiscard]] std::string attachment_name(std::string_view file_path);

[[nodiscard]] std::string_view content_type_for(std::string_view attachment_name);

// One draft at a time, from saving its attachment until its opener has been started: the bridge
// thread and the main thread write attachments of the same names. Each draft's folder is numbered,
// and the number is only to be had while the office is held. One lives in the application's
// managed state; never taken while the chunk store's lock is held.
class DraftOffice {
 public:
  // The office held, for one draft.
  class Turn {
   public:
    // The next draft's number, from 0.
    [[nodiscard]] std::uint64_t next_number() { return office_.number_++; }

   private:
    friend class DraftOffice;
    explicit Turn(DraftOffice& office) : office_(office), lock_(office.mutex_) {}
    DraftOffice& office_;
    std::lock_guard<std::mutex> lock_;
  };

  // Waits while another draft holds the office.
  [[nodiscard]] Turn take_turn() { return Turn(*this); }

 private:
  std::mutex mutex_;
  std::uint64_t number_ = 0;  // guarded by mutex_: reached only through a Turn
};

[[nodiscard]] Outcome open_outlook_with_attachment(const AppHandle& app, std::string_view file_path,
                                                   const std::vector<std::string>& recipients, std::string_view body,
                                                   std::string_view subject);

// Saves a base64 document under a name from outside in the program's temporary folder and
// drafts it: the completion of chunked e-mail transfers and the single-shot e-mail link.
// `on_resolved` sees the result of resolving the saved file's path before it is used.
[[nodiscard]] Outcome save_and_draft(const AppHandle& app, std::string_view file_name, std::string document,
                                     std::string_view to, std::string_view body, std::string_view subject,
                                     const std::function<void(const Result<std::filesystem::path>&)>& on_resolved = {});
// The same for a document in memory, decoded already: its bytes, or the decoder's error, which
// counts only where the save would have decoded it.
[[nodiscard]] Outcome save_decoded_and_draft(const AppHandle& app, std::string_view file_name,
                                             const DecodedDocument& document, std::string_view to,
                                             std::string_view body, std::string_view subject);

// An e-mail request whose keys were found: "subject", "body", "file_name" (passed through
// validate_file_name), "pdf_base64" and the recipients of "to". The payload was decoded as it
// arrived; its "Decoding failed: …" is pending until its turn.
struct EmailRequest {
  std::string subject;
  std::string body;
  std::string file_name;
  DecodedDocument pdf;
  Recipients to;
};

// Frees the document once it is on disk.
[[nodiscard]] Outcome handle_email_payload(const AppHandle& app, EmailRequest& request);

}  // namespace ambrelin
