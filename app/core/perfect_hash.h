#pragma once
// Hash-and-displace perfect hashing over a fixed key set: one keyed hash picks a bucket and two
// offsets, the bucket's displacement pair turns them into exactly one slot, so a lookup never
// probes. The build makes the tables; the program only computes slots.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ambrelin {

struct Displacement {
  std::uint32_t d0;
  std::uint32_t d1;
};

// FNV-1a over the bytes from a keyed start, then a full avalanche so every bit of the result
// depends on every byte and on the key.
[[nodiscard]] constexpr std::uint64_t perfect_hash_key_hash(std::string_view text, std::uint64_t hash_key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ hash_key;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The one candidate slot of a text among `slots` entries; `displacements` must not be empty.
[[nodiscard]] constexpr std::size_t perfect_hash_slot(std::uint64_t hash, std::span<const Displacement> displacements,
                                                      std::size_t slots) {
  const auto bucket = static_cast<std::uint32_t>(hash >> 42);
  const std::uint64_t f1 = (hash >> 21) & 0x1fffff;
  const std::uint64_t f2 = hash & 0x1fffff;
  const Displacement& d = displacements[bucket % displacements.size()];
  return static_cast<std::size_t>((d.d0 + f1 * d.d1 + f2) % slots);
}

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> key_of_slot;  // slot -> index into the keys given to the builder
};

// Deterministic: the same keys in the same order give the same tables. Nothing for duplicate
// keys, which no tables can tell apart.
[[nodiscard]] std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace ambrelin
