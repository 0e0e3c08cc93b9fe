/*
 * Builds the tables that perfect_hash_slot reads. Each hash key from zero upward is tried in turn:
 * every key is hashed with it, and place_buckets must give each bucket a displacement pair that
 * sends every key to its own slot among as many slots as keys. One bucket without a pair fails
 * that hash key, and the next starts with fresh tables.
 */
#include "core/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace ambrelin {
namespace {

// About four keys a bucket keeps the displacement table small and the search short.
constexpr std::size_t kKeysPerBucket = 4;
constexpr std::uint64_t kHashKeysToTry = 1u << 16;

// Places every bucket, largest first, at the first displacement pair whose slots are all free.
std::optional<std::vector<Displacement>> place_buckets(const std::vector<std::uint64_t>& hashes,
                                                       std::size_t bucket_count,
                                                       std::vector<std::size_t>& key_of_slot) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  // The bucket comes from bits 42 and up, as in perfect_hash_slot, and bucket_count is
  // displacements.size(), so build and lookup pick the same bucket.
  for (std::size_t i = 0; i < n; ++i) buckets[(hashes[i] >> 42) % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<Displacement> displacements(bucket_count, Displacement{0, 0});
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    // Sorted largest first, so the first empty bucket means all the rest are empty; their pair
    // stays {0, 0}.
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
        displacements[b] = {d0, d1};
        slots.clear();
        for (std::size_t i : buckets[b]) {
          const std::size_t slot = perfect_hash_slot(hashes[i], displacements, n);
          // A taken slot or a clash between two keys of this bucket rejects the pair; at most n
          // times n pairs are tried.
          if (taken[slot] || std::ranges::find(slots, slot) != slots.end()) break;
          slots.push_back(slot);
        }
        placed = slots.size() == buckets[b].size();
      }
    }
    if (!placed) return std::nullopt;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      taken[slots[k]] = true;
      key_of_slot[slots[k]] = buckets[b][k];
    }
  }
  return displacements;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  // Example: 10 keys give (10 + 3) / 4 = 3 buckets; no keys still give one, as perfect_hash_slot
  // needs a non-empty table.
  const std::size_t bucket_count = std::max<std::size_t>(1, (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket);
  std::vector<std::uint64_t> hashes(keys.size());
  for (std::uint64_t hash_key = 0; hash_key < kHashKeysToTry; ++hash_key) {
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = perfect_hash_key_hash(keys[i], hash_key);
    PerfectHash result{hash_key, {}, std::vector<std::size_t>(keys.size())};
    if (auto displacements = place_buckets(hashes, bucket_count, result.key_of_slot)) {
      result.displacements = std::move(*displacements);
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace ambrelin
