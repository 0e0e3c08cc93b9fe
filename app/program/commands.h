#pragma once
// The program's own commands for page code in its window.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/outcome.h"
#include "shell/command.h"

namespace ambrelin {

// Takes the calls named "send_email_chunk_cmd" and "open_outlook_with_attachment" and answers
// them; gives false, answering nothing, for any other name.
[[nodiscard]] bool handle_native_command(const AppHandle& app, shell::CommandCall& call);

[[nodiscard]] Outcome send_email_chunk_cmd(const AppHandle& app, const std::string& transfer_id,
                                           std::uint64_t chunk_index, std::uint64_t total_chunks,
                                           std::string chunk_data, const std::optional<std::string>& file_name,
                                           const std::optional<std::string>& to,
                                           const std::optional<std::string>& subject,
                                           const std::optional<std::string>& body);

}  // namespace ambrelin
