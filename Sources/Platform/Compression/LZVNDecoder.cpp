/*
 * Decodes one LZVN payload opcode by opcode. Each first byte is classified through a 256-entry
 * table built at compile time, and the switch in decodeLZVN() reduces the opcode to a literal
 * count, a match length and a distance. One shared tail then checks these against the remaining
 * input and output, copies the literals and copies the match. The last match distance is the only
 * state carried between opcodes. Decoding succeeds only at an end-of-stream opcode that ends the
 * payload with the output exactly full; every other outcome throws.
 */
#include "Platform/Compression/LZVNDecoder.hpp"

#include <array>
#include <string>

#include "Platform/Compression/CompressionError.hpp"
#include "Platform/Compression/Copy.hpp"
#include "Platform/Compression/Format.hpp"

namespace platform::lzfse::detail {

namespace {

enum class Op : std::uint8_t {
  kSmallDistance,     // LLMMMDDD + byte
  kPreviousDistance,  // LLMMM110
  kLargeDistance,     // LLMMM111 + u16
  kMediumDistance,    // 101LLMMM + u16
  kSmallLiteral,      // 1110LLLL
  kLargeLiteral,      // E0 + byte
  kSmallMatch,        // 1111MMMM
  kLargeMatch,        // F0 + byte
  kEndOfStream,       // 06 + 7 bytes
  kNop,
  kUndefined,
};

// The order of the tests matters, since the patterns overlap. 0xAE ends in 110 like a
// previous-distance opcode, but it is a medium-distance one, so the fixed ranges are tested before
// the low three bits.
constexpr std::array<Op, 256> kOps = [] {
  std::array<Op, 256> ops{};
  for (int b = 0; b < 256; ++b) {
    Op op;
    if (b == 0x06) {
      op = Op::kEndOfStream;
    } else if (b == 0x0E || b == 0x16) {
      op = Op::kNop;
    } else if ((b < 0x40 && (b & 7) == 6) || (b >= 0x70 && b <= 0x7F) ||
               (b >= 0xD0 && b <= 0xDF)) {
      op = Op::kUndefined;
    } else if (b >= 0xF0) {
      op = b == 0xF0 ? Op::kLargeMatch : Op::kSmallMatch;
    } else if (b >= 0xE0) {
      op = b == 0xE0 ? Op::kLargeLiteral : Op::kSmallLiteral;
    } else if (b >= 0xA0 && b <= 0xBF) {
      op = Op::kMediumDistance;
    } else if ((b & 7) == 7) {
      op = Op::kLargeDistance;
    } else if ((b & 7) == 6) {
      op = Op::kPreviousDistance;
    } else {
      op = Op::kSmallDistance;
    }
    ops[static_cast<std::size_t>(b)] = op;
  }
  return ops;
}();

[[noreturn]] void fail(const std::string& what) {
  throw CompressionError("invalid LZFSE stream: LZVN block " + what);
}

}  // namespace

void decodeLZVN(std::span<const std::uint8_t> payload, std::uint8_t* outputStart,
                std::uint8_t* out, std::size_t rawSize) {
  const std::uint8_t* p = payload.data();
  const std::uint8_t* const end = p + payload.size();
  std::uint8_t* const outEnd = out + rawSize;
  std::size_t previous = 0;  // no distance yet in this block
  for (;;) {
    if (p == end) fail("ends without its end-of-stream opcode");
    const std::uint8_t b = *p;
    const auto left = static_cast<std::size_t>(end - p);
    // Opcodes without a distance of their own keep the previous one. It is 0 until the first
    // match, so a block that opens with a repeat fails the distance check below.
    std::size_t opSize = 1, literals = 0, match = 0, distance = previous;
    switch (kOps[b]) {
      case Op::kSmallDistance:
        opSize = 2;
        if (left < opSize) fail("is truncated inside an opcode");
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        // The low bits 110 and 111 mark other opcodes, so the distance stays below 0x600. 4A 10
        // gives 1 literal, a match of 4 and distance 0x210.
        distance = (static_cast<std::size_t>(b & 7) << 8) | p[1];
        break;
      case Op::kPreviousDistance:
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        break;
      case Op::kLargeDistance:
        opSize = 3;
        if (left < opSize) fail("is truncated inside an opcode");
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        distance = load16(p + 1);
        break;
      case Op::kMediumDistance: {
        opSize = 3;
        if (left < opSize) fail("is truncated inside an opcode");
        const std::uint16_t w = load16(p + 1);
        literals = (b >> 3) & 3;
        // The length has 5 bits, three in the opcode and two at the bottom of the word. AD 02 40
        // gives 1 literal, a match of 5 * 4 + 2 + 3 = 25 and distance 0x1000.
        match = ((static_cast<std::size_t>(b & 7) << 2) | (w & 3)) + 3;
        distance = w >> 2;
        break;
      }
      case Op::kSmallLiteral:
        literals = b & 15;
        break;
      case Op::kLargeLiteral:
        opSize = 2;
        if (left < opSize) fail("is truncated inside an opcode");
        // Lengths 16..271; shorter ones have the one-byte form.
        literals = p[1] + 16u;
        break;
      case Op::kSmallMatch:
        match = b & 15;
        break;
      case Op::kLargeMatch:
        opSize = 2;
        if (left < opSize) fail("is truncated inside an opcode");
        match = p[1] + 16u;
        break;
      case Op::kEndOfStream:
        if (left < 8) fail("is truncated inside its end-of-stream opcode");
        if (left != 8) fail("has bytes after its end-of-stream opcode");
        if (out != outEnd) fail("decodes to fewer bytes than its header declares");
        return;
      case Op::kNop:
        ++p;
        continue;
      case Op::kUndefined:
        fail(std::string("has an undefined opcode 0x") + "0123456789abcdef"[b >> 4] +
             "0123456789abcdef"[b & 15]);
    }
    // left is at least opSize here, so the subtraction cannot wrap.
    if (left - opSize < literals) fail("is truncated inside a literal run");
    // Both lengths are checked together before anything is copied, so neither copy is asked to go
    // past outEnd.
    if (literals + match > static_cast<std::size_t>(outEnd - out)) {
      fail("decodes to more bytes than its header declares");
    }
    const std::uint8_t* src = p + opSize;
    copyLiterals(out, src, literals, outEnd, end);
    out += literals;
    p = src + literals;
    if (match == 0) continue;
    // Tested after out has moved past the literals, because the match may start among them. It may
    // also reach back before this block, as far as outputStart.
    if (distance == 0 || distance > static_cast<std::size_t>(out - outputStart)) {
      fail("has a match distance before the start of the output");
    }
    // Only a match updates the distance; literal-only opcodes leave it for the next repeat.
    previous = distance;
    copyMatch(out, distance, match, outEnd);
    out += match;
  }
}

}  // namespace platform::lzfse::detail
