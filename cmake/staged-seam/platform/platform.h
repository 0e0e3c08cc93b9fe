/*
 * Declares the free functions that bind the program to its host. They cover the system Desktop,
 * command-line and path queries, running a body on a thread with a given stack size, and URL
 * scheme registration. They also cover claiming an instance by identifier and passing numbered
 * messages between instances that share that identifier.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "core/desktop.h"
#include "core/result.h"
namespace ambrelin::platform {
struct SchemeRegistration;
std::shared_ptr<Desktop> system_desktop();
std::vector<std::string> command_line(int argc, char** argv);
std::string current_dir_text();
Result<std::filesystem::path> program_path();
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);
Result<void> register_url_scheme(const SchemeRegistration&);
enum class InstanceClaim { first, later };
Result<InstanceClaim> claim_instance(std::string_view identifier);
Result<std::uint64_t> hand_over(std::string_view identifier, std::uint64_t message_id, std::string_view data);
using HandOverHandler = std::function<std::uint64_t(std::uint64_t message_id, std::string_view data)>;
/* The handler takes a message id and its data and returns a uint64_t, matching the types that
   hand_over sends and returns. */
Result<void> serve_hand_overs(std::string_view identifier, HandOverHandler handler);
}
