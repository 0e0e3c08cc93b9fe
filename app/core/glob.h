#pragma once
// Glob patterns over labels and addresses: "*" matches any run of characters, "/" and the empty
// run included; every other character matches itself, letter case significant; the pattern
// covers the whole text.
#include <string>
#include <string_view>
#include <vector>

namespace ambrelin {

class GlobPattern {
 public:
  explicit GlobPattern(std::string_view text);

  const std::string& text() const { return text_; }
  bool matches(std::string_view text) const;

 private:
  std::string text_;
  std::vector<std::string> literals_;  // the runs between the stars
};

}  // namespace ambrelin
