#include "core/single_instance.h"
#include "platform/platform.h"
#include "shell/single_instance_plugin.h"

namespace ambrelin::shell {

// A unit of its own, so that a later start links none of the plug-in's serving side.
bool hand_over_to_running_instance(std::string_view identifier, const std::vector<std::string>& args) {
  return platform::hand_over(identifier, LaterStart{platform::current_dir_text(), args}).has_value();
}

}  // namespace ambrelin::shell
