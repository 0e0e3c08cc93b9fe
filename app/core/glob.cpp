#include "core/glob.h"

namespace ambrelin {

GlobPattern::GlobPattern(std::string_view text) : text_(text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t star = text.find('*', start);
    literals_.emplace_back(text.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

// The first run is anchored at the start and the last at the end; each run between them is
// best taken at its first occurrence, which leaves the most room for the runs after it.
bool GlobPattern::matches(std::string_view text) const {
  const std::string& first = literals_.front();
  if (literals_.size() == 1) return text == first;
  const std::string& last = literals_.back();
  if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    const std::size_t at = middle.find(literals_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + literals_[i].size());
  }
  return true;
}

}  // namespace ambrelin
