#pragma once
#include <string>
#include <unordered_map>

namespace ambrelin {

// The parameters of one chunk: one value per key.
using ChunkParams = std::unordered_map<std::string, std::string>;

}  // namespace ambrelin
