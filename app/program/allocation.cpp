// The program's allocation functions. A failed allocation ends the process at once, with one line
// that gives the size asked for: a std::bad_alloc unwinding from wherever it was thrown would run
// through frames (the toolkit's, another thread's) that cannot take it, and end as a start-up
// failure or not at all. The forms that promise nothing on failure still give nothing.
//
// Built into the program and its tests only, so that no library decides this for them; left out
// under AddressSanitizer, whose allocator reports a failed allocation in the same way. Windows'
// C runtime has no aligned_alloc: its aligned blocks come from _aligned_malloc, and only
// _aligned_free takes them back.
#if !defined(__SANITIZE_ADDRESS__)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

#if defined(_WIN32)
void* aligned_block(std::size_t alignment, std::size_t size) noexcept { return _aligned_malloc(size, alignment); }
void free_aligned(void* memory) noexcept { _aligned_free(memory); }
#else
// aligned_alloc takes whole multiples of the alignment.
void* aligned_block(std::size_t alignment, std::size_t size) noexcept {
  return size <= SIZE_MAX - alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                      : nullptr;
}
void free_aligned(void* memory) noexcept { std::free(memory); }
#endif

[[noreturn]] void fail(std::size_t size) noexcept {
  char line[80];
  const int length = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
  std::fflush(stderr);
  std::abort();
}

// No new-handler is ever set in this program, so a failure is final at once.
void* allocate(std::size_t size, std::size_t alignment, bool or_nothing) noexcept {
  if (size == 0) size = 1;
  void* memory = nullptr;
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    memory = std::malloc(size);
  else
    memory = aligned_block(alignment, size);
  if (!memory && !or_nothing) fail(size);
  return memory;
}

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t size) { return allocate(size, kPlain, false); }
void* operator new[](std::size_t size) { return allocate(size, kPlain, false); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain, true); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), true);
}

// An alignment above the default always came from the aligned allocation above.
namespace {
void release(void* memory, std::size_t alignment) noexcept {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    std::free(memory);
  else
    free_aligned(memory);
}
}  // namespace

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t a) noexcept { release(memory, static_cast<std::size_t>(a)); }
void operator delete[](void* memory, std::align_val_t a) noexcept { release(memory, static_cast<std::size_t>(a)); }
void operator delete(void* memory, std::size_t, std::align_val_t a) noexcept {
  release(memory, static_cast<std::size_t>(a));
}
void operator delete[](void* memory, std::size_t, std::align_val_t a) noexcept {
  release(memory, static_cast<std::size_t>(a));
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t a, const std::nothrow_t&) noexcept {
  release(memory, static_cast<std::size_t>(a));
}
void operator delete[](void* memory, std::align_val_t a, const std::nothrow_t&) noexcept {
  release(memory, static_cast<std::size_t>(a));
}

#endif
