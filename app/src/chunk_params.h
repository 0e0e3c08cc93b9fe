#pragma once
// The parameters of one chunk: text key to text value, one value per key.
#include <string>
#include <unordered_map>

namespace ambrelin {

using ChunkParams = std::unordered_map<std::string, std::string>;

}  // namespace ambrelin
