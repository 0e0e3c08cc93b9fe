#include "core/print.h"

#include "core/payload.h"
#include "core/paths.h"
#include "core/system_error.h"

namespace ambrelin {

namespace {

Outcome print_decoded(const AppHandle& app, std::string_view file_name, DecodedDocument& document) {
  auto name = validate_file_name(file_name, "pdf");
  if (!name) return fail(std::move(name.error()));
  if (const auto* error = document.error()) return fail(*error);
  if (!document.starts_with("%PDF-")) return fail("file_data is not a valid PDF payload");
  auto temp = app_temp_dir(app);
  if (!temp) return fail(temp_dir_error(temp.error()));

  Desktop& desktop = app.desktop();
  const std::uint64_t job = app.state<PrintJobCounter>().take();
  const auto dir = *temp / "print-jobs" / (std::to_string(desktop.process_id()) + "-" + std::to_string(job));
  if (auto made = desktop.create_dirs(dir); !made)
    return fail("Failed to create print job directory: " + system_error_text(made.error()));

  // A write that fails leaves no part of the document; its job folder stays.
  const auto pdf = dir / path_from_text(*name);
  auto written = document.in_memory() ? desktop.write_file(pdf, document.bytes()) : document.commit(pdf);
  document.release();  // the document is on disk; don't hold it while the shell works
  if (!written) return fail("Failed to write PDF to '" + path_text(pdf) + "': " + system_error_text(written.error()));

  auto resolved = desktop.canonical(pdf);
  if (!resolved) return fail(resolve_path_error(path_text(pdf), resolved.error()));

  const auto printed = desktop.print(*resolved);
  if (printed) return "Sent '" + path_text(*resolved) + "' to the default printer";
  return fail("Windows could not print the PDF (ShellExecuteW error " + std::to_string(printed.error().code) +
              "). Ensure a default printer and a PDF reader with print support are configured.");
}

}  // namespace

Outcome print_pdf(const AppHandle& app, std::string_view payload, std::string_view file_name) {
  if (auto name = validate_file_name(file_name, "pdf"); !name) return fail(std::move(name.error()));
  DecodedDocument document(decode_base64_payload(payload, large_pages_of(app.desktop())));
  return print_decoded(app, file_name, document);
}

Outcome handle_print_payload(const AppHandle& app, PrintRequest& request) {
  return print_decoded(app, request.file_name, request.pdf);
}

}  // namespace ambrelin
