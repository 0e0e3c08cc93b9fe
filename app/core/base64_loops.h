#pragma once
// Which of the decoder's loops does the bulk of a decode. The fastest one the machine runs is
// taken; tests force each in turn to hold them against one another.
#include <cstdint>

namespace ambrelin::base64_loops {

enum class DecodeLoop : std::uint8_t { Scalar, Avx2, Avx512 };

[[nodiscard]] bool available(DecodeLoop loop);

// Every decode in the process takes `loop` while this lives; `loop` must be available.
class ForcedDecodeLoop {
 public:
  explicit ForcedDecodeLoop(DecodeLoop loop);
  ~ForcedDecodeLoop();
  ForcedDecodeLoop(const ForcedDecodeLoop&) = delete;
  ForcedDecodeLoop& operator=(const ForcedDecodeLoop&) = delete;

 private:
  DecodeLoop before_;
};

}  // namespace ambrelin::base64_loops
