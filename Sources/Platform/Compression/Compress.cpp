// Stream level of the encoder: picks the block kind by input size, as the platform's own
// encoder does, and ends the stream.
#include <algorithm>

#include "Platform/Compression/Format.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Compression/LZFSEEncoder.hpp"
#include "Platform/Compression/LZVNEncoder.hpp"

namespace platform::lzfse {

namespace {

using namespace detail;

constexpr std::size_t kSmallInput = 8;       // below: a raw block
constexpr std::size_t kLZVNInput = 4096;     // below: LZVN, whose blocks carry no tables
constexpr std::size_t kWindow = std::size_t{1} << 30;  // matches stay inside one window

void appendWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  store32(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}

void appendRaw(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  appendWord(out, kRawMagic);
  appendWord(out, static_cast<std::uint32_t>(input.size()));
  out.insert(out.end(), input.begin(), input.end());
}

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  if (input.size() < kSmallInput) {
    appendRaw(input, out);
  } else if (input.size() < kLZVNInput) {
    std::vector<std::uint8_t> payload;
    encodeLZVN(input, payload);
    if (kLZVNHeaderSize + payload.size() < kRawHeaderSize + input.size()) {
      appendWord(out, kLZVNMagic);
      appendWord(out, static_cast<std::uint32_t>(input.size()));
      appendWord(out, static_cast<std::uint32_t>(payload.size()));
      out.insert(out.end(), payload.begin(), payload.end());
    } else {
      appendRaw(input, out);
    }
  } else {
    // A block that does not shrink is stored raw (8 bytes more than its input), and only the
    // last block of a window can stand for fewer than 4096 input bytes, so the output never
    // outgrows this: the buffer is never moved, and its pages past the output are never touched.
    out.reserve(input.size() + input.size() / 512 + 64);
    for (std::size_t at = 0; at < input.size(); at += kWindow) {
      encodeLZFSE(input.subspan(at, std::min(kWindow, input.size() - at)), out);
    }
  }
  appendWord(out, kEndOfStreamMagic);
  return out;
}

}  // namespace platform::lzfse
