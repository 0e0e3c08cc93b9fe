// The program's own allocation functions, which this test program is linked with too.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHuge = std::size_t{1} << 62;  // more than any address space
void* volatile kept;                                 // an allocation whose result is unused may be left out

struct Failing {
  std::string_view name;
  std::function<void()> allocate;
};

#if defined(_WIN32)
// Windows' abort ends the process with exit code 3; standard error ends its lines in CR LF.
const auto kAborted = ::testing::ExitedWithCode(3);
#define LINE_END "\r?\n"
#else
const auto kAborted = ::testing::KilledBySignal(SIGABRT);
#define LINE_END "\n"
#endif

// Under AddressSanitizer its own allocator takes allocation failures, and these are left out.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_THE_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator takes allocation failures"
#else
#define SKIP_UNDER_THE_SANITIZER() (void)0
#endif

TEST(AllocationFailure, EndsTheProcessAtOnceWithOneLineGivingTheSize) {
  SKIP_UNDER_THE_SANITIZER();
  const Failing cases[] = {
      {"new", [] { kept = ::operator new(kHuge); }},
      {"new[] with an alignment", [] { kept = ::operator new[](kHuge, std::align_val_t{64}); }},
      {"a container's growth", [] { std::vector<char>().reserve(kHuge); }},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(c.allocate(), kAborted, "^memory allocation of 4611686018427387904 bytes failed" LINE_END "$")
        << c.name;
}

TEST(AllocationFailure, TheFormsThatMayFailGiveNothing) {
  SKIP_UNDER_THE_SANITIZER();
  EXPECT_EQ(::operator new(kHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](kHuge, std::align_val_t{64}, std::nothrow), nullptr);
  void* small = ::operator new (3, std::align_val_t{256});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 256, 0u);
  ::operator delete (small, std::align_val_t{256});
}

}  // namespace
