/*
 * Parses the two LZFSE block header forms into one common struct and decodes the block's payloads
 * into the output. Both parsers end in the same limit checks, and decoding relies on them: the
 * start states index the tables directly, and the literal count must fit the scratch buffer.
 * Decoding runs in two passes, first all literals into scratch, then the L, M, D triples, which
 * interleave those literals with copies of earlier output. Frequency sums are checked only when a
 * pass builds its tables.
 */
#include <string>

#include "Platform/Compression/CompressionError.hpp"
#include "Platform/Compression/Copy.hpp"
#include "Platform/Compression/LZFSEBlock.hpp"

namespace platform::lzfse::detail {

namespace {

// The most bits one triple reads: L 6 + 8, M 6 + 11, D 8 + 15.
constexpr unsigned kMaxTripleBits = 54;

// The text completes a sentence about the block, so callers pass a predicate such as "is truncated
// inside its header".
[[noreturn]] void fail(const std::string& what) {
  throw CompressionError("invalid LZFSE stream: LZFSE block " + what);
}

// Needs count below 64. For example, first 20 and count 20 take 3 out of 0x300005.
std::uint64_t bitField(std::uint64_t word, unsigned first, unsigned count) {
  return (word >> first) & ((1ull << count) - 1);
}

void checkLimits(const LZFSEBlockHeader& h) {
  // The scratch buffer holds this many literals plus 64 bytes, so this check keeps the literal
  // pass inside it.
  if (h.literalCount > kMaxLiteralsPerBlock) fail("declares more than 40000 literals");
  if (h.matchCount > kMaxMatchesPerBlock) fail("declares more than 10000 matches");
  if (h.literalBits < -7 || h.literalBits > 0 || h.lmdBits < -7 || h.lmdBits > 0) {
    fail("has a bit count outside -7..0");
  }
  // Only the start states need a check: once the frequencies sum to the state count, table entries
  // lead only to states in range.
  for (std::uint16_t s : h.literalStates) {
    if (s >= kLiteralStates) fail("has a literal state out of range");
  }
  if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) {
    fail("has an L, M or D state out of range");
  }
  // Every triple adds at most its match length beyond the literals, so a larger size is a lie
  // that would only make the caller allocate.
  if (h.rawSize > h.literalCount + std::uint64_t{h.matchCount} * kMaxM) {
    // With 10 literals and 2 matches the bound is 10 + 2 * 2359 = 4728 bytes.
    fail("declares more bytes than its literals and matches can produce");
  }
  // Every literal but the padding to a multiple of 4 goes to the output; more would only cost
  // decoding time.
  if (h.literalCount > std::uint64_t{h.rawSize} + 3) {
    // A block of 5 bytes may declare up to 8 literals, the next multiple of 4.
    fail("declares more literals than bytes");
  }
}

}  // namespace

// Reads the same bit positions as parseV2Header but compares nothing with the length of block; the
// caller has to check that the returned size fits.
BlockSizes peekV2Sizes(std::span<const std::uint8_t> block) {
  const std::uint64_t f0 = load64(block.data() + 8);
  const std::uint64_t f1 = load64(block.data() + 16);
  const std::uint64_t f2 = load64(block.data() + 24);
  const std::uint64_t headerSize = bitField(f2, 0, 32);
  // Checked here already: a block of no bytes would leave a stream walk where it is.
  if (headerSize < kV2FixedHeaderSize) fail("declares a header shorter than 32 bytes");
  // Summed in 64 bits, so a header size near 2^32 cannot wrap around to a small block.
  return {load32(block.data() + 4),
          static_cast<std::size_t>(headerSize + bitField(f0, 20, 20) + bitField(f1, 40, 20))};
}

LZFSEBlockHeader parseV1Header(std::span<const std::uint8_t> block) {
  if (block.size() < kV1HeaderSize) fail("is truncated inside its header");
  const std::uint8_t* p = block.data();
  LZFSEBlockHeader h;
  h.headerSize = kV1HeaderSize;
  h.rawSize = load32(p + 4);
  h.literalCount = load32(p + 12);
  h.matchCount = load32(p + 16);
  h.literalPayloadSize = load32(p + 20);
  h.lmdPayloadSize = load32(p + 24);
  // Stored as a signed word: 0xfffffffd is -3.
  h.literalBits = static_cast<std::int32_t>(load32(p + 28));
  for (int i = 0; i < 4; ++i) h.literalStates[i] = load16(p + 32 + 2 * i);
  h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
  h.lState = load16(p + 44);
  h.mState = load16(p + 46);
  h.dState = load16(p + 48);
  for (int i = 0; i < kFrequencyCount; ++i) h.freq[i] = load16(p + 50 + 2 * i);
  checkLimits(h);
  return h;
}

LZFSEBlockHeader parseV2Header(std::span<const std::uint8_t> block) {
  if (block.size() < kV2FixedHeaderSize) fail("is truncated inside its header");
  const std::uint8_t* p = block.data();
  const std::uint64_t f0 = load64(p + 8);
  const std::uint64_t f1 = load64(p + 16);
  const std::uint64_t f2 = load64(p + 24);
  LZFSEBlockHeader h;
  h.rawSize = load32(p + 4);
  h.literalCount = static_cast<std::uint32_t>(bitField(f0, 0, 20));
  h.literalPayloadSize = static_cast<std::uint32_t>(bitField(f0, 20, 20));
  h.matchCount = static_cast<std::uint32_t>(bitField(f0, 40, 20));
  // The 3-bit field is biased by 7, so a stored 5 means -2.
  h.literalBits = static_cast<int>(bitField(f0, 60, 3)) - 7;
  for (unsigned i = 0; i < 4; ++i) {
    h.literalStates[i] = static_cast<std::uint16_t>(bitField(f1, 10 * i, 10));
  }
  h.lmdPayloadSize = static_cast<std::uint32_t>(bitField(f1, 40, 20));
  h.lmdBits = static_cast<int>(bitField(f1, 60, 3)) - 7;
  h.headerSize = static_cast<std::size_t>(bitField(f2, 0, 32));
  // The state fields are 10 bits wide although L and M have 64 states and D 256, so out-of-range
  // values can occur and are left to checkLimits.
  h.lState = static_cast<std::uint16_t>(bitField(f2, 32, 10));
  h.mState = static_cast<std::uint16_t>(bitField(f2, 42, 10));
  h.dState = static_cast<std::uint16_t>(bitField(f2, 52, 10));
  // Both size checks must come before the tables are cut out: the first keeps the subtraction
  // below from wrapping, the second keeps the subspan inside block.
  if (h.headerSize < kV2FixedHeaderSize) fail("declares a header shorter than 32 bytes");
  if (h.headerSize > block.size()) fail("is truncated inside its header");
  // A header of just the fixed words carries no tables: every frequency is 0.
  if (h.headerSize > kV2FixedHeaderSize &&
      !unpackFrequencies(block.subspan(kV2FixedHeaderSize, h.headerSize - kV2FixedHeaderSize),
                         h.freq)) {
    fail("has frequency tables that do not fill its header");
  }
  checkLimits(h);
  return h;
}

// Needs a header from one of the parsers and room for rawSize bytes at out. When it throws, part
// of the output may already be written.
void decodeLZFSEBlock(const LZFSEBlockHeader& h, std::span<const std::uint8_t> block,
                      std::uint8_t* outputStart, std::uint8_t* out, LZFSEDecoderScratch& s) {
  // Covers both payloads at once, so the two bit readers below start from ranges that lie inside
  // block.
  if (block.size() < h.blockSize()) fail("is truncated inside its payload");
  const std::span<const std::uint16_t> freq(h.freq);
  const std::span<const std::uint16_t> lFreq = freq.subspan(0, kLSymbols);
  const std::span<const std::uint16_t> mFreq = freq.subspan(kLSymbols, kMSymbols);
  const std::span<const std::uint16_t> dFreq = freq.subspan(kLSymbols + kMSymbols, kDSymbols);
  const std::span<const std::uint16_t> literalFreq =
      freq.subspan(kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols);

  // Literals, decoded in groups of four from four interleaved states.
  std::uint8_t* const literals = s.literals.data();
  // Rounds up: 5 literals take 2 groups and decode 8 bytes, of which the triples may use only the
  // first 5.
  const std::size_t literalGroups = (h.literalCount + 3) / 4;
  // A block without literals skips the table, so its literal frequencies need not sum to 1024.
  if (literalGroups > 0) {
    if (!buildLiteralTable(literalFreq, kLiteralStates, s.literalTable.data())) {
      fail("has a literal frequency table that does not sum to 1024");
    }
    const LiteralEntry* table = s.literalTable.data();
    BitReader in(block.data() + h.headerSize, h.literalPayloadSize, h.literalBits);
    std::uint32_t s0 = h.literalStates[0], s1 = h.literalStates[1];
    std::uint32_t s2 = h.literalStates[2], s3 = h.literalStates[3];
    const auto next = [&in, table](std::uint32_t& state, bool held) {
      const LiteralEntry e = table[state];
      const std::uint32_t bits = held ? in.readHeld(e.bits) : in.read(e.bits);
      state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(bits));
      return e.symbol;
    };
    for (std::size_t g = 0; g < literalGroups; ++g) {
      std::uint8_t* dst = literals + 4 * g;
      in.refill();
      // A literal of frequency 1 reads 10 bits, the most possible with 1024 states, so one check
      // for 40 bits serves the whole group.
      const bool held = in.holds(4 * 10);
      // The four states share one bit stream, so they must advance in this order.
      dst[0] = next(s0, held);
      dst[1] = next(s1, held);
      dst[2] = next(s2, held);
      dst[3] = next(s3, held);
    }
  }

  std::uint8_t* const outEnd = out + h.rawSize;
  // Literals reach the output only through triples, so a block without any passes the final check
  // only if rawSize is 0.
  if (h.matchCount > 0) {
    if (!buildValueTable(lFreq, kLStates, kLExtraBits, kLBase, s.lTable.data()) ||
        !buildValueTable(mFreq, kMStates, kMExtraBits, kMBase, s.mTable.data()) ||
        !buildValueTable(dFreq, kDStates, kDExtraBits, kDBase, s.dTable.data())) {
      fail("has an L, M or D frequency table that does not sum to its state count");
    }
    const ValueEntry* lTable = s.lTable.data();
    const ValueEntry* mTable = s.mTable.data();
    const ValueEntry* dTable = s.dTable.data();
    BitReader in(block.data() + h.headerSize + h.literalPayloadSize, h.lmdPayloadSize, h.lmdBits);
    std::uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
    // One read holds the state bits above the extra bits. For L symbol 18 with frequency 4 of 64,
    // 4 state bits and 5 extra bits make 9; reading 98 adds 98 >> 5 = 3 to delta and gives the
    // length 28 + (98 & 31) = 30.
    const auto next = [&in](const ValueEntry* table, std::uint32_t& state, bool held) {
      const ValueEntry e = table[state];
      const std::uint32_t x = held ? in.readHeld(e.totalBits) : in.read(e.totalBits);
      state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(x >> e.valueBits));
      return e.base + (x & ((1u << e.valueBits) - 1));
    };
    const std::uint8_t* literal = literals;
    const std::uint8_t* const literalEnd = literals + h.literalCount;
    // The end of the buffer, not of the literals: the 64 spare bytes let copyLiterals read a full
    // 32 even at the last literal.
    const std::uint8_t* const literalLimit = literals + s.literals.size();
    std::size_t distance = 0;  // none yet in this block
    for (std::uint32_t i = 0; i < h.matchCount; ++i) {
      in.refill();
      const bool held = in.holds(kMaxTripleBits);
      const std::uint32_t l = next(lTable, lState, held);
      const std::uint32_t m = next(mTable, mState, held);
      const std::uint32_t d = next(dTable, dState, held);
      // A decoded 0 means the previous distance again.
      if (d != 0) distance = d;
      if (l > static_cast<std::size_t>(literalEnd - literal)) {
        fail("uses more literals than it declares");
      }
      // Checked before either copy, for literals and match together, since both copy helpers trust
      // their counts.
      if (std::size_t{l} + m > static_cast<std::size_t>(outEnd - out)) {
        fail("decodes to more bytes than its header declares");
      }
      // May write up to 32 bytes for a shorter run, still within outEnd; later copies overwrite
      // the surplus.
      copyLiterals(out, literal, l, outEnd, literalLimit);
      out += l;
      literal += l;
      // Tested after the literals are placed, because a match may reach into them. It applies even
      // when m is 0, so the first triple of a block must bring a nonzero distance.
      if (distance == 0 || distance > static_cast<std::size_t>(out - outputStart)) {
        fail("has a match distance before the start of the output");
      }
      copyMatch(out, distance, m, outEnd);
      out += m;
    }
  }
  // Overruns were rejected in the loop, so only a shortfall can remain here.
  if (out != outEnd) fail("decodes to fewer bytes than its header declares");
}

}  // namespace platform::lzfse::detail
