// The two bit streams of an LZFSE block payload. The writer appends fields upward from bit 0;
// the reader starts at the top and takes fields back in the reverse order, so the encoder can
// work from the last symbol to the first, as tANS requires. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Compression/CompressionError.hpp"
#include "Platform/Compression/Format.hpp"

namespace platform::lzfse::detail {

[[noreturn]] void throwBitStreamOverrun();
[[noreturn]] void throwBadPadding();

// Appends fields to a buffer the caller sized: at most 8 bytes past the last whole byte written.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : start_(out), out_(out) {}

  // REQUIRES: value < 2^count, and at most 56 bits pushed since the last flush().
  void push(std::uint64_t value, unsigned count) {
    accum_ |= value << count_;
    count_ += count;
  }

  // Writes the whole bytes held so far.
  void flush() {
    store64(out_, accum_);
    const unsigned bytes = count_ >> 3;
    out_ += bytes;
    accum_ = bytes ? accum_ >> (bytes * 8) : accum_;
    count_ &= 7;
  }

  // Writes what is left, zero-padded to a whole byte. Returns the header's bit count (T - 8n,
  // in -7..0); bytesWritten() is then n.
  int finish() {
    flush();
    if (count_ == 0) return 0;
    const int bits = static_cast<int>(count_) - 8;
    ++out_;
    count_ = 0;
    accum_ = 0;
    return bits;
  }

  std::size_t bytesWritten() const { return static_cast<std::size_t>(out_ - start_); }

 private:
  std::uint8_t* start_;
  std::uint8_t* out_;
  std::uint64_t accum_ = 0;
  unsigned count_ = 0;
};

// Reads fields from the top of a payload down, never touching a byte outside it.
class BitReader {
 public:
  // bits is the header's count (-7..0): that many padding bits at the top, which must be zero.
  BitReader(const std::uint8_t* payload, std::size_t size, int bits)
      : begin_(payload), next_(payload + size) {
    refill();
    const unsigned padding = static_cast<unsigned>(-bits);
    if (padding > count_) throwBitStreamOverrun();
    if (padding && ((accum_ >> (count_ - padding)) & ((1ull << padding) - 1)) != 0) {
      throwBadPadding();
    }
    count_ -= padding;
  }

  // Loads bytes until at least 56 bits are held or the payload is used up.
  void refill() {
    const unsigned bytes = (63 - count_) >> 3;
    if (bytes == 0) return;
    if (next_ - begin_ >= 8) {
      const std::uint64_t word = load64(next_ - 8);
      accum_ = (accum_ << (bytes * 8)) | (word >> (64 - bytes * 8));
      next_ -= bytes;
      count_ += bytes * 8;
      return;
    }
    for (unsigned i = 0; i < bytes && next_ > begin_; ++i) {
      accum_ = (accum_ << 8) | *--next_;
      count_ += 8;
    }
  }

  // The next `count` bits (at most 32), the first-read bit as the most significant.
  std::uint32_t read(unsigned count) {
    if (count > count_) throwBitStreamOverrun();
    return readHeld(count);
  }

  // Whether `count` bits are held, so that readHeld() may take them.
  bool holds(unsigned count) const { return count_ >= count; }

  // REQUIRES: holds(count).
  std::uint32_t readHeld(unsigned count) {
    count_ -= count;
    return static_cast<std::uint32_t>((accum_ >> count_) & ((1ull << count) - 1));
  }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* next_;  // bytes in [begin_, next_) are not loaded yet
  std::uint64_t accum_ = 0;
  unsigned count_ = 0;        // the low count_ bits of accum_ are unread
};

}  // namespace platform::lzfse::detail
