/*
 * Turns one block's collected triples into FSE-coded bytes. add() copies literals and appends
 * triples to parallel arrays; flush() maps them to symbols, counts and normalizes the symbols,
 * codes literals and triples into two separate streams, and appends the result to the caller's
 * vector. The header is filled last because it holds the sizes and final coder states that
 * writeLiterals() and writeLMD() return. Both writers share one frequency array cut into four
 * ranges, and the member buffers are reused from block to block. Callers must check fits() before
 * each add(), which relies on it for buffer room.
 */
#include "Platform/Compression/LZFSEBlockEncoder.hpp"

#include <bit>

#include "Platform/Compression/BitStream.hpp"

namespace platform::lzfse::detail {

namespace {

constexpr std::size_t kSlack = 16;  // the bit writer stores whole words

// Lengths below 16 are their own symbol; the four above cover 16..19, 20..27, 28..59 and 60..315,
// so 2, 3, 5 and 8 extra bits pick the value inside the range.
std::uint8_t lSymbol(std::uint32_t l) {
  if (l < 16) return static_cast<std::uint8_t>(l);
  return l < 20 ? 16 : l < 28 ? 17 : l < 60 ? 18 : 19;
}

// Same scheme as lSymbol() with wider ranges: symbol 19 covers 312..2359, which needs 11 extra
// bits.
std::uint8_t mSymbol(std::uint32_t m) {
  if (m < 16) return static_cast<std::uint8_t>(m);
  return m < 24 ? 16 : m < 56 ? 17 : m < 312 ? 18 : 19;
}

// Distances group in fours: symbols 4g..4g+3 have g extra bits and start at 4 * 2^g - 4.
std::uint8_t dSymbol(std::uint32_t d) {
  if (d < 4) return static_cast<std::uint8_t>(d);
  // Adding 4 makes each group start at a power of two, so the bit width gives g. For d = 100: 104
  // is 7 bits wide, g = 4, (104 - 64) >> 4 = 2, symbol 18, which starts at 92 and leaves 8 for the
  // extra bits.
  const unsigned g = static_cast<unsigned>(std::bit_width(d + 4)) - 3;
  return static_cast<std::uint8_t>(4 * g + ((d + 4 - (4u << g)) >> g));
}

// Start of each alphabet in the shared arrays; counting, normalizing and table building must all
// use the same offsets.
constexpr std::size_t kLFreq = 0;
constexpr std::size_t kMFreq = kLSymbols;
constexpr std::size_t kDFreq = kLSymbols + kMSymbols;
constexpr std::size_t kLiteralFreq = kLSymbols + kMSymbols + kDSymbols;

}  // namespace

// Buffers are sized once for the largest block, so add() and the writers never grow them. The
// streams allow 10 bits per literal and 54 per triple; of those 54, up to 8, 11 and 15 are the
// extra bits of l, m and d.
LZFSEBlockEncoder::LZFSEBlockEncoder()
    : literals_(kMaxLiteralsPerBlock + kSlack),
      l_(kMaxMatchesPerBlock),
      m_(kMaxMatchesPerBlock),
      d_(kMaxMatchesPerBlock),
      lSymbol_(kMaxMatchesPerBlock),
      mSymbol_(kMaxMatchesPerBlock),
      dSymbol_(kMaxMatchesPerBlock),
      literalStream_(kMaxLiteralsPerBlock * 10 / 8 + kSlack),
      lmdStream_(8 + kMaxMatchesPerBlock * 54 / 8 + kSlack) {
  header_.reserve(kV2FixedHeaderSize + 1024);
}

// With l == 0 the loop reads nothing, so literals may then be null. The documented limits on l and
// m also keep the 16-bit casts lossless.
void LZFSEBlockEncoder::add(const std::uint8_t* literals, std::uint32_t l, std::uint32_t m,
                            std::uint32_t d) {
  for (std::uint32_t i = 0; i < l; ++i) literals_[literalCount_ + i] = literals[i];
  literalCount_ += l;
  l_[matchCount_] = static_cast<std::uint16_t>(l);
  m_[matchCount_] = static_cast<std::uint16_t>(m);
  d_[matchCount_] = d;
  ++matchCount_;
  rawSize_ += std::size_t{l} + m;
}

// Codes the literals with four interleaved states and returns the byte count. literalCount_ must
// be a multiple of 4, as flush() arranges, or the index would step past zero.
std::size_t LZFSEBlockEncoder::writeLiterals(
    const std::array<std::uint16_t, kFrequencyCount>& freq, std::array<std::uint16_t, 4>& states,
    int& bits) {
  std::array<EncoderEntry, kLiteralSymbols> table;
  buildEncoderTable(std::span(freq).subspan(kLiteralFreq, kLiteralSymbols), kLiteralStates,
                    table.data());
  BitWriter out(literalStream_.data());
  std::uint32_t x[4] = {0, 0, 0, 0};
  // Backwards, so the decoder reads first to last: each group of four from its last literal.
  for (std::size_t i = literalCount_; i > 0; i -= 4) {
    for (int k = 3; k >= 0; --k) {
      encodeSymbol(x[k], table[literals_[i - 4 + static_cast<std::size_t>(k)]], 0, 0, out);
    }
    out.flush();
  }
  bits = out.finish();
  // The encoder's final states are where the decoder starts, so they go into the header.
  for (int k = 0; k < 4; ++k) states[k] = static_cast<std::uint16_t>(x[k]);
  return out.bytesWritten();
}

// Codes the triples last to first into one bit stream with three separate states. Within a triple
// the order is d, m, l, so that a decoder, which reads in reverse, gets l, m, d.
std::size_t LZFSEBlockEncoder::writeLMD(const std::array<std::uint16_t, kFrequencyCount>& freq,
                                        std::array<std::uint16_t, 3>& states, int& bits) {
  std::array<EncoderEntry, kLSymbols> lTable;
  std::array<EncoderEntry, kMSymbols> mTable;
  std::array<EncoderEntry, kDSymbols> dTable;
  const std::span<const std::uint16_t> all(freq);
  buildEncoderTable(all.subspan(kLFreq, kLSymbols), kLStates, lTable.data());
  buildEncoderTable(all.subspan(kMFreq, kMSymbols), kMStates, mTable.data());
  buildEncoderTable(all.subspan(kDFreq, kDSymbols), kDStates, dTable.data());
  // The payload starts with 8 zero bytes, as every reader expects.
  store64(lmdStream_.data(), 0);
  BitWriter out(lmdStream_.data() + 8);
  std::uint32_t l = 0, m = 0, d = 0;
  for (std::size_t i = matchCount_; i-- > 0;) {
    const std::uint8_t ds = dSymbol_[i], ms = mSymbol_[i], ls = lSymbol_[i];
    encodeSymbol(d, dTable[ds], d_[i] - kDBase[ds], kDExtraBits[ds], out);
    encodeSymbol(m, mTable[ms], m_[i] - kMBase[ms], kMExtraBits[ms], out);
    encodeSymbol(l, lTable[ls], l_[i] - kLBase[ls], kLExtraBits[ls], out);
    out.flush();
  }
  bits = out.finish();
  states = {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(m),
            static_cast<std::uint16_t>(d)};
  // The count includes the 8 leading zero bytes, because flush() copies the stream from its very
  // start.
  return 8 + out.bytesWritten();
}

void LZFSEBlockEncoder::flush(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
  // Literals enter only together with a triple, so no triples means nothing to write.
  if (matchCount_ == 0) return;
  while (literalCount_ % 4 != 0) literals_[literalCount_++] = 0;

  std::array<std::uint32_t, kFrequencyCount> counts{};
  for (std::size_t i = 0; i < literalCount_; ++i) ++counts[kLiteralFreq + literals_[i]];
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < matchCount_; ++i) {
    // A distance equal to the previous triple's is sent as 0, the cheapest symbol.
    const std::uint32_t d = d_[i];
    // previous keeps the original distance, not the rewritten one: 7, 7, 7, 9 becomes 7, 0, 0, 9.
    // The first triple keeps its distance, as d is at least 1. This must precede dSymbol(), which
    // codes the rewritten value.
    if (d == previous) d_[i] = 0;
    previous = d;
    lSymbol_[i] = lSymbol(l_[i]);
    mSymbol_[i] = mSymbol(m_[i]);
    dSymbol_[i] = dSymbol(d_[i]);
    ++counts[kLFreq + lSymbol_[i]];
    ++counts[kMFreq + mSymbol_[i]];
    ++counts[kDFreq + dSymbol_[i]];
  }
  std::array<std::uint16_t, kFrequencyCount> freq{};
  const std::span<const std::uint32_t> c(counts);
  const std::span<std::uint16_t> f(freq);
  normalizeFrequencies(c.subspan(kLFreq, kLSymbols), kLStates, f.subspan(kLFreq, kLSymbols));
  normalizeFrequencies(c.subspan(kMFreq, kMSymbols), kMStates, f.subspan(kMFreq, kMSymbols));
  normalizeFrequencies(c.subspan(kDFreq, kDSymbols), kDStates, f.subspan(kDFreq, kDSymbols));
  normalizeFrequencies(c.subspan(kLiteralFreq, kLiteralSymbols), kLiteralStates,
                       f.subspan(kLiteralFreq, kLiteralSymbols));

  std::array<std::uint16_t, 4> literalStates{};
  std::array<std::uint16_t, 3> lmdStates{};
  int literalBits = 0, lmdBits = 0;
  const std::size_t literalBytes = writeLiterals(freq, literalStates, literalBits);
  const std::size_t lmdBytes = writeLMD(freq, lmdStates, lmdBits);

  header_.assign(kV2FixedHeaderSize, 0);
  packFrequencies(freq, header_);
  // Three fields of 20 bits, then 3 bits at position 60; adding 7 maps a bit count of -7..0 onto
  // 0..7.
  const std::uint64_t f0 = literalCount_ | (std::uint64_t{literalBytes} << 20) |
                           (std::uint64_t{matchCount_} << 40) |
                           (static_cast<std::uint64_t>(literalBits + 7) << 60);
  const std::uint64_t f1 = literalStates[0] | (std::uint64_t{literalStates[1]} << 10) |
                           (std::uint64_t{literalStates[2]} << 20) |
                           (std::uint64_t{literalStates[3]} << 30) |
                           (std::uint64_t{lmdBytes} << 40) |
                           (static_cast<std::uint64_t>(lmdBits + 7) << 60);
  // header_.size() is final only after packFrequencies(), as the frequency tables count towards
  // the header size.
  const std::uint64_t f2 = header_.size() | (std::uint64_t{lmdStates[0]} << 32) |
                           (std::uint64_t{lmdStates[1]} << 42) |
                           (std::uint64_t{lmdStates[2]} << 52);
  store32(header_.data(), kV2Magic);
  store32(header_.data() + 4, static_cast<std::uint32_t>(rawSize_));
  store64(header_.data() + 8, f0);
  store64(header_.data() + 16, f1);
  store64(header_.data() + 24, f2);

  // A tie goes to the raw block. raw must be exactly the bytes the triples stand for, since it is
  // copied whole in that case.
  if (header_.size() + literalBytes + lmdBytes < kRawHeaderSize + raw.size()) {
    out.insert(out.end(), header_.begin(), header_.end());
    out.insert(out.end(), literalStream_.begin(), literalStream_.begin() + literalBytes);
    out.insert(out.end(), lmdStream_.begin(), lmdStream_.begin() + lmdBytes);
  } else {
    std::uint8_t rawHeader[kRawHeaderSize];
    store32(rawHeader, kRawMagic);
    store32(rawHeader + 4, static_cast<std::uint32_t>(raw.size()));
    out.insert(out.end(), rawHeader, rawHeader + kRawHeaderSize);
    out.insert(out.end(), raw.begin(), raw.end());
  }
  literalCount_ = 0;
  matchCount_ = 0;
  rawSize_ = 0;
}

}  // namespace platform::lzfse::detail
