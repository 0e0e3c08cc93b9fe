#pragma once
// Base64 of the standard alphabet with canonical "=" padding and nothing else accepted.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ambrelin {

// Told of a fresh output buffer before a byte is written to it, so that the system can choose
// how to back it; only buffers of LARGE_BUFFER_BYTES and more are told.
using FreshBuffer = std::function<void(std::span<char>)>;
inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{2} << 20;

// On failure, the decoder's message: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." or "Invalid padding". The first offending byte is reported.
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text,
                                                                    const FreshBuffer& fresh = {});

// The same decoding fed in pieces, with the same messages and offsets. Only the last group may
// carry padding and is judged at the end; a fault found earlier is kept until then.
class Base64Decoder {
 public:
  // Room for the bytes of a text of at most `text_size` symbols, so that they are not moved.
  void reserve(std::size_t text_size, const FreshBuffer& fresh = {});
  // That room, untouched until bytes are decoded into it, so that the system can be told how to
  // back it first.
  std::span<char> room() { return {out_.data(), out_.capacity()}; }
  void feed(std::string_view piece);
  // The same for a piece that is owned, decoded in its own buffer from `from` on: gives how many
  // bytes it wrote at the piece's start, leaving the piece's size to the caller. The bytes of a
  // group begun in earlier pieces are appended to `earlier`, the piece before. On a refusal the
  // piece is left as it was from `*kept` on, with symbols only from `from` up to it.
  std::size_t feed_in_place(std::string& piece, std::size_t from, std::string& earlier, std::size_t* kept = nullptr);
  // The bytes decoded so far and not yet dropped; dropping them keeps the room for the next ones,
  // so that a long text can be written out as it is decoded. finish then gives only the rest.
  std::string_view decoded() const { return out_; }
  void drop_decoded() { out_.clear(); }
  // Whether a byte fed so far, but for the few held back undecoded, is outside the alphabet.
  bool refused() const { return !error_.empty(); }
  [[nodiscard]] std::expected<std::string, std::string> finish() &&;
  void reset();  // keeps the room

 private:
  void decode(const char* text, std::size_t size);  // whole groups starting at offset `decoded_`
  std::string out_;
  std::string error_;        // the first refused group's, pending
  std::size_t decoded_ = 0;  // symbols before `hold_`
  char hold_[4] = {};        // the bytes after them: the last group, complete or not
  std::size_t held_ = 0;
};

// Appends the base64 of `bytes` to `out` as one line, with "=" padding.
void base64_encode_append(std::string& out, std::string_view bytes);

[[nodiscard]] constexpr std::size_t base64_encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace ambrelin
