/*
 * Turns a print request into a printed file. The name and payload are checked first, then the
 * decoded bytes are written into a job folder of their own under the application's temporary
 * folder. The file's resolved path goes to the desktop's print action. Each failing step returns a
 * failure text and does nothing further.
 */
#include "print.h"

#include "json_body.h"
#include "payload.h"
#include "platform/platform.h"
#include "text.h"

namespace ambrelin {

std::atomic<std::uint64_t> PRINT_JOB_COUNTER{0};

Outcome print_pdf(const AppHandle& app, std::string_view payload, std::string_view file_name) {
  auto name = validate_file_name(file_name, "pdf");
  if (!name) return fail(std::move(name.error()));
  auto bytes = decode_base64_payload(payload);
  if (!bytes) return fail(std::move(bytes.error()));
  // "%PDF-" is the header every PDF file begins with; other decoded bytes are refused before
  // anything touches the disk.
  if (!std::string_view(*bytes).starts_with("%PDF-")) return fail("file_data is not a valid PDF payload");
  auto temp = app_temp_dir(app);
  if (!temp) return fail(temp_dir_error(temp.error()));

  const std::uint64_t job = PRINT_JOB_COUNTER.fetch_add(1, std::memory_order_relaxed);
  // The process id and job number keep folders apart across processes and concurrent jobs, for
  // example print-jobs/4000-0 and print-jobs/4000-1.
  const auto dir = *temp / "print-jobs" / (std::to_string(platform::process_id()) + "-" + std::to_string(job));
  if (auto made = platform::create_dirs(dir); !made)
    return fail("Failed to create print job directory: " + system_error_text(made.error()));

  const auto pdf = dir / path_from_text(*name);
  if (auto written = platform::write_file(pdf, *bytes); !written) {
    (void)platform::remove_empty_dir(dir);  // a job that left nothing leaves no folder either
    return fail("Failed to write PDF to '" + path_text(pdf) + "': " + system_error_text(written.error()));
  }
  bytes->clear();
  bytes->shrink_to_fit();  // the document is on disk; don't hold it while the shell works

  auto resolved = platform::canonical(pdf);
  if (!resolved) return fail(resolve_path_error(path_text(pdf), resolved.error()));

  const std::intptr_t result = platform::desktop().shell_print(*resolved);
  // Any result above 32 is success, following the shell convention of
  // platform::Desktop::shell_print.
  if (result > 32) return "Sent '" + path_text(*resolved) + "' to the default printer";
  return fail("Windows could not print the PDF (ShellExecuteW error " + std::to_string(result) +
              "). Ensure a default printer and a PDF reader with print support are configured.");
}

Outcome handle_print_payload(const AppHandle& app, const boost::json::value& body) {
  const auto* file_name = body_string(body, "file_name", true);
  // file_name is checked before pdf_base64, so a body missing both reports file_name.
  if (!file_name) return fail(missing_or_invalid("file_name"));
  const auto* pdf_base64 = body_string(body, "pdf_base64", true);
  if (!pdf_base64) return fail(missing_or_invalid("pdf_base64"));
  return print_pdf(app, *pdf_base64, *file_name);
}

}  // namespace ambrelin
