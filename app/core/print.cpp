#include "core/print.h"

#include "core/payload.h"
#include "core/paths.h"
#include "core/system_error.h"
#include "core/text.h"

namespace ambrelin {

namespace {

// "Failed to write PDF to '…': …" made of the name itself: the folder's text goes before it in the
// room the name has, so that a name of many MiB is not copied into its message.
std::string write_error(const std::filesystem::path& dir, std::string name, std::error_code error) {
  std::string text = lossy_utf8_of(std::move(name));
  text.insert(0, "Failed to write PDF to '" + path_text(dir / ""));
  text.append("': ").append(system_error_text(error));
  return text;
}

// `name` has passed validate_file_name already.
Outcome print_decoded(const AppHandle& app, std::string name, DecodedDocument& document) {
  if (const auto* error = document.error()) return fail(*error);
  if (!document.starts_with("%PDF-")) return fail("file_data is not a valid PDF payload");
  auto temp = app_temp_dir(app);
  if (!temp) return fail(temp_dir_error(temp.error()));

  Desktop& desktop = app.desktop();
  const std::uint64_t job = app.state<PrintJobCounter>().take();
  const auto dir = *temp / "print-jobs" / (std::to_string(desktop.process_id()) + "-" + std::to_string(job));
  if (auto made = desktop.create_dirs(dir); !made)
    return fail("Failed to create print job directory: " + system_error_text(made.error()));

  // A write that fails leaves no part of the document; its job folder stays. The name joins its
  // folder in a path only once the file system has taken it.
  Result<void> written;
  if (document.whole()) {
    written = desktop.write_file(dir / path_from_text(name), document.bytes());
  } else if (document.in_memory()) {
    if (auto replaced = desktop.replace_file(dir / path_from_text(name), document.pieces()); !replaced)
      written = std::unexpected(replaced.error().error);
  } else {
    written = document.commit(dir, name);
  }
  document.release();  // the document is on disk; don't hold it while the shell works
  if (!written) return fail(write_error(dir, std::move(name), written.error()));
  const auto pdf = dir / path_from_text(name);

  auto resolved = desktop.canonical(pdf);
  if (!resolved) return fail(resolve_path_error(path_text(pdf), resolved.error()));

  const auto printed = desktop.print(*resolved);
  if (printed) return "Sent '" + path_text(*resolved) + "' to the default printer";
  return fail("Windows could not print the PDF (ShellExecuteW error " + std::to_string(printed.error().code) +
              "). Ensure a default printer and a PDF reader with print support are configured.");
}

}  // namespace

Outcome print_pdf(const AppHandle& app, std::string payload, std::string_view file_name) {
  auto name = validate_file_name(file_name, "pdf");
  if (!name) return fail(std::move(name.error()));
  DecodedDocument document(decode_owned_base64_payload(std::move(payload)));
  return print_decoded(app, std::move(*name), document);
}

Outcome handle_print_payload(const AppHandle& app, PrintRequest& request) {
  auto name = validate_owned_file_name(std::move(request.file_name), "pdf");
  if (!name) return fail(std::move(name.error()));
  return print_decoded(app, std::move(*name), request.pdf);
}

}  // namespace ambrelin
