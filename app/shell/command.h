#pragma once
// A page's call of a command, as the shell hands it on, and the taking of its arguments by kind.
#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/outcome.h"

namespace ambrelin::shell {

// Answers the page's pending call; only the first answer counts.
class Responder {
 public:
  using Answer = std::function<void(const Outcome&)>;
  explicit Responder(Answer answer) : answer_(std::move(answer)) {}

  void resolve(std::string text) { answer(Outcome(std::move(text))); }
  void reject(std::string text) { answer(fail(std::move(text))); }
  void answer(const Outcome& outcome) {
    if (answered_ || !answer_) return;
    answered_ = true;
    answer_(outcome);
  }

 private:
  Answer answer_;
  bool answered_ = false;
};

// The arguments are a JSON object, or raw bytes when the page sent a binary body.
struct RawBytes {
  std::string bytes;
};
using CommandArgs = std::variant<boost::json::value, RawBytes>;

struct CommandCall {
  std::string command;
  CommandArgs args;
  Responder responder;
};

// Each gives the argument, or the shell's argument error naming key, command and reason.
[[nodiscard]] std::expected<std::string, std::string> text_arg(const CommandCall& call, std::string_view key);
[[nodiscard]] std::expected<std::uint64_t, std::string> u64_arg(const CommandCall& call, std::string_view key);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> text_list_arg(const CommandCall& call,
                                                                                 std::string_view key);
// A missing key or null is not given.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text_arg(const CommandCall& call,
                                                                                       std::string_view key);

// Takes a command's arguments in order. The first argument error rejects the call, and the
// arguments after it are not looked at; a command runs only when none failed.
class ArgReader {
 public:
  explicit ArgReader(CommandCall& call) : call_(call) {}

  template <class T>
  T take(std::expected<T, std::string> (*getter)(const CommandCall&, std::string_view), std::string_view key) {
    if (failed_) return T{};
    auto value = getter(call_, key);
    if (!value) {
      failed_ = true;
      call_.responder.reject(std::move(value.error()));
      return T{};
    }
    return std::move(*value);
  }
  bool failed() const { return failed_; }

 private:
  CommandCall& call_;
  bool failed_ = false;
};

// The rejection of a call that no handler took.
[[nodiscard]] std::string command_not_found(std::string_view command);

}  // namespace ambrelin::shell
