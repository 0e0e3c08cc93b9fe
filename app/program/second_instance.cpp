/*
 * Handles the arguments a later start hands to the running instance by treating the second one as
 * a deep link and reporting the result on the console.
 */
#include "program/second_instance.h"

#include <optional>

#include "core/debug_form.h"
#include "core/deep_link.h"
#include "core/url.h"

namespace ambrelin {

void handle_second_instance(const AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
  app.console().out("Deep link received while running: " + debug_list(args));
  // With fewer than two arguments, or a second that does not parse as a URL, only the error is
  // logged.
  const auto link = args.size() >= 2 ? parse_url(args[1]) : std::nullopt;
  if (!link) {
    app.console().err("No valid URL found in argv");
    return;
  }
  if (auto outcome = handle_deep_link(app, *link))
    app.console().out("Deep link handled successfully: " + *outcome);
  else
    app.console().err("Error handling deep link: " + outcome.error());
}

}  // namespace ambrelin
