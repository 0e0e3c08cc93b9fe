#pragma once
// The per-user registration of the program's URL scheme: the Windows registry steps, and the
// desktop entry and default-handler list that Linux desktops read instead.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ambrelin::platform {

struct SchemeRegistration {
  std::string scheme;        // vsk-ambrelin
  std::string description;   // URL:com.veltrasko.ambrelin protocol
  std::string program_path;  // the running program, without an extended-length prefix
  std::string identifier;    // com.veltrasko.ambrelin, which names the desktop entry on Linux
};

// A step of the registration that failed: the system's error, and the file that the step writes
// where it writes one (the registry's steps name none).
struct RegistrationFailure {
  std::error_code error;
  std::string file;
};

// A registration that went through. The default-handler list belongs to the user's configuration,
// which may be kept read-only; when it could not be written, here is why.
struct Registered {
  std::optional<RegistrationFailure> default_handler;
};

// "Failed to write '…': …" with the file and the system's error text; the system's text alone
// where no file is named.
[[nodiscard]] std::string registration_error_text(const RegistrationFailure& failure);
// The line that says that links of the scheme were not made the program's in the list named.
[[nodiscard]] std::string default_handler_warning(const RegistrationFailure& failure, std::string_view scheme);

// One value under HKEY_CURRENT_USER; an empty value name is the key's default value.
struct RegistryStep {
  std::string key;
  std::string value_name;
  std::string data;
};
[[nodiscard]] std::vector<RegistryStep> registry_steps(const SchemeRegistration& registration);

// The desktop entry's file name on Linux.
[[nodiscard]] std::string desktop_file_name(const SchemeRegistration& registration);

// A desktop entry that starts the program on links of the scheme.
[[nodiscard]] std::string desktop_entry(const SchemeRegistration& registration);

// mimeapps.list with the scheme's default handler set in [Default Applications], the rest kept.
[[nodiscard]] std::string with_default_handler(std::string_view mimeapps, const SchemeRegistration& registration);

}  // namespace ambrelin::platform
