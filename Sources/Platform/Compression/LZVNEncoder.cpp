/*
 * Compresses a small input into LZVN opcodes in one pass. encodeLZVN() keeps the four latest
 * positions for each hash of 3 bytes, and also tries the last written distance, as repeating it is
 * cheapest. Candidates are ranked by estimated bytes saved, and one match is held back until the
 * next one shows whether the two overlap. Writer turns the chosen matches and the literals between
 * them into opcodes. Its previous distance must stay equal to the decoder's, so it changes only
 * when a match is written.
 */
#include "Platform/Compression/LZVNEncoder.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "Platform/Compression/Format.hpp"
#include "Platform/Compression/MatchLength.hpp"

namespace platform::lzfse::detail {

namespace {

constexpr std::size_t kHashBits = 14;
constexpr std::size_t kMaxDistance = 65535;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxLiteralsWaiting = 400;
constexpr std::size_t kLargeLiteralMax = 271;

struct Bucket {
  std::array<std::int32_t, 4> position;
  std::array<std::uint32_t, 4> value;  // the 3 bytes at each position
};

struct Match {
  std::size_t position = 0;
  std::size_t length = 0;  // 0: none
  std::size_t distance = 0;
  std::ptrdiff_t gain = 0;  // bytes saved over literals, roughly
  std::size_t end() const { return position + length; }
};

// Reads 4 bytes and keeps the first three, so one byte beyond the sequence must be readable.
std::uint32_t load24(const std::uint8_t* p) { return load32(p) & 0xFFFFFF; }
std::size_t hash(std::uint32_t v) {
  // Adds v, v >> 6 and v >> 12, apart from carries, and keeps 14 bits, so all three bytes affect
  // the index.
  return ((v * (1u + (1u << 6) + (1u << 12))) >> 12) & ((1u << kHashBits) - 1);
}

class Writer {
 public:
  Writer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out)
      : in_(input.data()), out_(out) {}

  // Literal-only opcodes for [from, from + count).
  void literals(std::size_t from, std::size_t count) {
    while (count > 0) {
      // Splits at the longest length one opcode can hold: 300 literals go out as E0 FF with 271
      // bytes, then E0 0D with 29.
      const std::size_t n = std::min(count, kLargeLiteralMax);
      lengthOpcode(0xE0, n);
      out_.insert(out_.end(), in_ + from, in_ + from + n);
      from += n;
      count -= n;
    }
  }

  // The literals [from, match.position), then the match.
  void match(std::size_t from, const Match& m) {
    std::size_t l = m.position - from;
    if (l > 3) {
      // Literal-only opcodes until at most 3 remain, which ride in the match opcode.
      const std::size_t leading = l & ~std::size_t{3};
      literals(from, leading);
      from += leading;
      l -= leading;
    }
    const auto lBits = static_cast<std::uint8_t>(l << 6);
    std::size_t matchLeft = m.length;
    const std::size_t d = m.distance;
    // The length share of the first opcode shrinks as literals are added: 10, 8, 6 or 4 for l =
    // 0..3. This keeps the byte out of ranges with other meanings; l = 1 with a length of 9 would
    // give 0x70, which is undefined. At least 3 always remains, so first - 3 cannot wrap.
    const std::size_t first = std::min(matchLeft, 10 - 2 * l);
    if (d == previous_ && l == 0) {
      // Only a match: its whole length goes out in match opcodes below.
    } else if (d == previous_) {
      out_.push_back(static_cast<std::uint8_t>(lBits | ((first - 3) << 3) | 6));
      appendLiterals(from, l);
      matchLeft -= first;
    } else if (d < 0x600) {
      out_.push_back(static_cast<std::uint8_t>(lBits | ((first - 3) << 3) | (d >> 8)));
      out_.push_back(static_cast<std::uint8_t>(d & 0xFF));
      appendLiterals(from, l);
      matchLeft -= first;
    } else if (d >= 0x4000 || matchLeft == first || matchLeft > 34) {
      out_.push_back(static_cast<std::uint8_t>(lBits | ((first - 3) << 3) | 7));
      out_.push_back(static_cast<std::uint8_t>(d & 0xFF));
      out_.push_back(static_cast<std::uint8_t>(d >> 8));
      appendLiterals(from, l);
      matchLeft -= first;
    } else {
      const std::size_t mm = matchLeft - 3;  // 5 bits: 3 in the opcode, 2 in the word
      // For l = 1, d = 2000 and length 20: mm = 17, the opcode is 0xA0 | 8 | 4 = 0xAC, and w =
      // 8001 is stored as 41 1F.
      const std::size_t w = (d << 2) | (mm & 3);
      out_.push_back(static_cast<std::uint8_t>(0xA0 | (l << 3) | (mm >> 2)));
      out_.push_back(static_cast<std::uint8_t>(w & 0xFF));
      out_.push_back(static_cast<std::uint8_t>(w >> 8));
      appendLiterals(from, l);
      matchLeft = 0;
    }
    previous_ = d;
    // The rest repeats the distance just sent. With l = 0, d = 100 and length 30, the first opcode
    // 38 64 covers 10 and F0 04 covers the other 20.
    while (matchLeft > 0) {
      const std::size_t n = std::min(matchLeft, kLargeLiteralMax);
      lengthOpcode(0xF0, n);
      matchLeft -= n;
    }
  }

  void endOfStream() { out_.insert(out_.end(), {0x06, 0, 0, 0, 0, 0, 0, 0}); }

  std::size_t previous() const { return previous_; }

 private:
  // A literal-only (0xE0) or match-only (0xF0) opcode for n (1..271): short lengths fit in the
  // opcode, longer ones take a byte.
  void lengthOpcode(std::uint8_t kind, std::size_t n) {
    // n must not be 0: kind with zero low bits announces the long form.
    if (n < 16) {
      out_.push_back(static_cast<std::uint8_t>(kind | n));
    } else {
      out_.push_back(kind);
      out_.push_back(static_cast<std::uint8_t>(n - 16));
    }
  }

  void appendLiterals(std::size_t from, std::size_t count) {
    out_.insert(out_.end(), in_ + from, in_ + from + count);
  }

  const std::uint8_t* in_;
  std::vector<std::uint8_t>& out_;
  std::size_t previous_ = 0;
};

}  // namespace

void encodeLZVN(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  // Needs the documented minimum of 8 bytes, or the subtraction wraps. With exactly 8 the loop
  // does not run and everything becomes literals.
  const std::size_t searchEnd = n - 8;  // the last 8 bytes are never searched
  auto table = std::make_unique<std::array<Bucket, std::size_t{1} << kHashBits>>();
  const std::uint32_t firstValue = load24(in);
  for (Bucket& b : *table) {
    // Position 0 really holds firstValue, so the initial entries are true candidates and need no
    // empty marker. At i = 0 consider() rejects them, as a match must start earlier.
    b.position.fill(0);
    b.value.fill(firstValue);
  }
  Writer writer(input, out);
  std::size_t literalStart = 0;
  Match pending;

  const auto consider = [&](Match& best, std::size_t at, std::size_t ref) {
    const std::size_t d = at - ref;
    if (ref >= at || d > kMaxDistance) return;
    std::size_t length = matchLength(in + at, in + ref, searchEnd - at);
    // Needed even after equal values: close to searchEnd the limit can be below 3, and the
    // previous-distance candidate has not been compared at all.
    if (length < kMinMatch) return;
    std::size_t position = at;
    // Both ends move back together, so d stays valid. Growth stops at literals already written and
    // at the start of the input.
    while (position > literalStart && ref > 0 && in[position - 1] == in[ref - 1]) {
      --position;
      --ref;
      ++length;
    }
    // The cost is the size of the opcode that carries the distance. A length of 5 gains 4 at the
    // previous distance but 2 at distance 2000.
    const std::ptrdiff_t gain = static_cast<std::ptrdiff_t>(length) -
                                (d == writer.previous() ? 1 : d < 0x600 ? 2 : 3);
    // A match of 3 with a far distance gains 0, the same as an empty best, so the length test lets
    // the first candidate in.
    if (gain > best.gain || best.length == 0) best = Match{position, length, d, gain};
  };

  for (std::size_t i = 0; i < searchEnd; ++i) {
    const std::uint32_t value = load24(in + i);
    Bucket& bucket = (*table)[hash(value)];
    Match incoming;
    if (i >= literalStart) {
      for (int c = 0; c < 4; ++c) {
        if (bucket.value[c] == value) consider(incoming, i, static_cast<std::size_t>(bucket.position[c]));
      }
      if (writer.previous() != 0 && writer.previous() <= i) consider(incoming, i, i - writer.previous());
    }
    // From the oldest slot down, so each entry is copied before it is overwritten. Positions
    // inside a written match are recorded too.
    for (int c = 3; c > 0; --c) {
      bucket.position[c] = bucket.position[c - 1];
      bucket.value[c] = bucket.value[c - 1];
    }
    bucket.position[0] = static_cast<std::int32_t>(i);
    bucket.value[0] = value;
    if (i < literalStart) continue;

    if (incoming.length == 0) {
      // Limits how long literals wait. More than 400 are waiting, so one full opcode of 271 cannot
      // pass i.
      if (i - literalStart > kMaxLiteralsWaiting) {
        if (pending.length != 0) {
          writer.match(literalStart, pending);
          literalStart = pending.end();
          pending = Match{};
        } else {
          writer.literals(literalStart, kLargeLiteralMax);
          literalStart += kLargeLiteralMax;
        }
      }
      continue;
    }
    if (pending.length == 0) {
      pending = incoming;
      continue;
    }
    if (pending.end() <= incoming.position) {
      writer.match(literalStart, pending);
      literalStart = pending.end();
      pending = incoming;
      continue;
    }
    // The matches overlap, so the one with the larger gain is written and the other dropped; a tie
    // keeps pending. chosen may refer to pending, which is therefore cleared only after its end
    // has been read.
    const Match& chosen = incoming.gain > pending.gain ? incoming : pending;
    writer.match(literalStart, chosen);
    literalStart = chosen.end();
    pending = Match{};
  }
  // A match still pending at the end goes out as literals.
  writer.literals(literalStart, n - literalStart);
  writer.endOfStream();
}

}  // namespace platform::lzfse::detail
