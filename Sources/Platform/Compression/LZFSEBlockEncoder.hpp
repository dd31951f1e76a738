// Collects the triples (literal run, match length, distance) of one LZFSE block and writes the
// block as bvx2, or as a raw block when that is smaller. Internal to the codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Compression/FSE.hpp"
#include "Platform/Compression/Format.hpp"

namespace platform::lzfse::detail {

class LZFSEBlockEncoder {
 public:
  LZFSEBlockEncoder();

  // Whether one more triple with `literalCount` literals stays inside the block limits.
  bool fits(std::size_t literalCount) const {
    return matchCount_ + 9 <= kMaxMatchesPerBlock &&
           literalCount_ + literalCount + 16 <= kMaxLiteralsPerBlock;
  }

  // REQUIRES: fits(l), l <= 315, m <= 2359, 1 <= d <= 262139.
  void add(const std::uint8_t* literals, std::uint32_t l, std::uint32_t m, std::uint32_t d);

  // The distance of the last triple added, or 0 for an empty block.
  std::uint32_t lastDistance() const { return matchCount_ ? d_[matchCount_ - 1] : 0; }

  // Bytes the triples so far stand for.
  std::size_t rawSize() const { return rawSize_; }

  // Appends the block to out and empties it. raw: the input bytes it stands for.
  void flush(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out);

 private:
  std::size_t writeLiterals(const std::array<std::uint16_t, kFrequencyCount>& freq,
                            std::array<std::uint16_t, 4>& states, int& bits);
  std::size_t writeLMD(const std::array<std::uint16_t, kFrequencyCount>& freq,
                       std::array<std::uint16_t, 3>& states, int& bits);

  std::vector<std::uint8_t> literals_;
  std::vector<std::uint16_t> l_, m_;
  std::vector<std::uint32_t> d_;
  std::vector<std::uint8_t> lSymbol_, mSymbol_, dSymbol_;
  std::vector<std::uint8_t> literalStream_, lmdStream_, header_;
  std::size_t literalCount_ = 0;
  std::size_t matchCount_ = 0;
  std::size_t rawSize_ = 0;
};

}  // namespace platform::lzfse::detail
