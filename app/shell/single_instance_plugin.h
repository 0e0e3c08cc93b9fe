#pragma once
// The single-instance plug-in: a later start hands its working directory and arguments to the
// running instance and ends; the running instance passes them to its callback.
#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace ambrelin::shell {

// A later start's hand-over of its working directory and `args`: true once a running instance
// has handled them; false when none answers.
[[nodiscard]] bool hand_over_to_running_instance(std::string_view identifier, const std::vector<std::string>& args);

using SecondInstanceCallback = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  // The program's identifier names the instance; `args` are this start's own, the program first.
  SingleInstancePlugin(std::string identifier, std::vector<std::string> args, SecondInstanceCallback callback)
      : identifier_(std::move(identifier)), args_(std::move(args)), callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  // Ends this process with 0 once a running instance has handled its hand-over; runs on as the
  // running instance, or as one of its own when the running instance cannot be reached.
  [[nodiscard]] std::expected<PluginSetup, std::string> setup(AppHandle& app) override;

 private:
  std::string identifier_;
  std::vector<std::string> args_;
  SecondInstanceCallback callback_;
};

}  // namespace ambrelin::shell
