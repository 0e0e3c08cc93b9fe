#pragma once
// The parameters of one chunk: text key to text value, one value per key.
#include <string>
#include <unordered_map>

namespace ambrelin {

using ChunkParams = std::unordered_map<std::string, std::string>;

// The value under a key, or nothing when the key is absent.
inline const std::string* param(const ChunkParams& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? nullptr : &it->second;
}

// An absent key reads as the empty text.
[[nodiscard]] inline std::string param_or_empty(const ChunkParams& params, const std::string& key) {
  const auto* value = param(params, key);
  return value ? *value : std::string();
}

}  // namespace ambrelin
