/*
 * Checks compress and decompress against stored fixtures, hand-built blocks and their own round
 * trips. Small writers lay down little-endian words, the block builders turn these into raw, LZVN
 * and bvx1 blocks, and stream() joins the blocks and adds the end marker, so a test can place one
 * exact fault in an otherwise well-formed stream. blockMagics() goes the other way: it walks the
 * encoder's output from block to block, which shows the round-trip tests which kind of block was
 * chosen. Generated inputs come from fixed seeds, so each run sees the same bytes.
 */
#include "Platform/Compression/LZFSE.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::lzfse {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened records a non-fatal failure with its name and yields an empty
// vector, so the caller carries on and may report further mismatches.
Bytes readFixture(const std::string& name) {
  std::ifstream file(std::string(DAYLOOM_FIXTURES_DIR) + "/lzfse/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Lowest byte first, whatever the host's byte order: kEnd (0x24787662) goes out as 62 76 78 24.
void appendWord(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites in place without a bounds check, so the buffer must already reach at + 1; putU32
// likewise needs at + 3.
void putU16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// memcpy allows a read at any alignment, and block starts are often unaligned. The value comes in
// host order, so it agrees with putU32 on a little-endian host. The caller makes sure that four
// bytes remain at this offset.
std::uint32_t getU32(const Bytes& in, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, in.data() + at, 4);
  return v;
}

// Written in little-endian order, each magic reads as "bvx" and one more character: $ for the end,
// - for raw, 1 and 2 for the two LZFSE headers, n for LZVN.
constexpr std::uint32_t kEnd = 0x24787662, kRaw = 0x2d787662, kV1 = 0x31787662,
                        kV2 = 0x32787662, kLZVN = 0x6e787662;

// Eight header bytes, magic and length, then the text as it stands. An empty text gives a valid
// block of length 0.
Bytes rawBlock(const std::string& text) {
  Bytes out;
  appendWord(out, kRaw);
  appendWord(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// rawSize is what the block claims to decode to and is not checked against the opcodes, so tests
// can make the two disagree. The payload size is taken from the opcodes and is right unless a test
// patches it later.
Bytes lzvnBlock(std::uint32_t rawSize, Bytes opcodes) {
  Bytes out;
  appendWord(out, kLZVN);
  appendWord(out, rawSize);
  appendWord(out, static_cast<std::uint32_t>(opcodes.size()));
  out.insert(out.end(), opcodes.begin(), opcodes.end());
  return out;
}

// The LZVN end opcode takes eight bytes, 0x06 and seven zeros; a payload has to finish with
// exactly this.
const Bytes kLZVNEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};

// A bvx1 block whose three value tables each give all their states to one symbol, so every
// triple reads no bits: `matches` copies of (L = 0, M = mSymbol, D = dSymbol).
struct OneSymbolBlock {
  // The defaults agree with each other: one triple with no literals and M = 4 makes 4 bytes. A
  // test that changes matches or mSymbol must set rawSize to fit, or the block is damaged by that
  // alone. The default D = 3 also needs at least 3 bytes of output before the block.
  std::uint32_t rawSize = 4;
  std::uint32_t matches = 1;
  std::uint16_t mSymbol = 4;  // M = 4
  std::uint16_t dSymbol = 3;  // D = 3
  std::uint16_t lState = 0;
  std::uint32_t literals = 0;

  Bytes bytes() const {
    // A bvx1 header has a fixed size of 772 bytes with its frequency tables unpacked. Starting
    // from zeros leaves the remaining states, bit counts and frequencies at 0.
    Bytes out(772, 0);
    putU32(out, 0, kV1);
    putU32(out, 4, rawSize);
    // Total payload: 0 literal bytes (offset 20) plus 8 LMD bytes (offset 24). The three fields
    // must be kept in step.
    putU32(out, 8, 8);
    putU32(out, 12, literals);
    putU32(out, 16, matches);
    putU32(out, 20, 0);
    putU32(out, 24, 8);  // the LMD payload: its 8 leading zero bytes
    putU16(out, 44, lState);
    putU16(out, 50, 64);                    // L symbol 0 takes every state
    // Table entries are 16 bits wide, hence the factor 2: M symbol 4 lands at 90 + 8 = 98 and D
    // symbol 3 at 130 + 6 = 136. Each table must sum to its number of states, 64 for L and M, 256
    // for D and 1024 for literals.
    putU16(out, 90 + 2 * mSymbol, 64);      // M table
    putU16(out, 130 + 2 * dSymbol, 256);    // D table
    putU16(out, 258, 1024);                 // literal table: all zeros
    out.insert(out.end(), 8, 0);
    return out;
  }
};

// Passing false for end leaves the marker off, for streams that must be rejected as unfinished.
Bytes stream(std::initializer_list<Bytes> blocks, bool end = true) {
  Bytes out;
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  if (end) appendWord(out, kEnd);
  return out;
}

// The same seed gives the same words whatever the size, so a shorter text is a prefix of a longer
// one: text(4095, 3) is text(4096, 3) without its last byte. The small vocabulary makes the result
// easy to compress.
Bytes text(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"meeting", "lunch", "weekly", "review", "calendar",
                                       "Monday", "office", "call", "with", "the", "team",
                                       "birthday", "dentist", "flight", "to", "Berlin"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    // The two draws stay in separate statements so that their order is fixed; changing the number
    // of draws per word changes every later word.
    out += kWords[rng() % 16];
    out += rng() % 7 == 0 ? ".\n" : " ";
  }
  // The loop may overshoot by part of a word, and the cut brings the text to the exact size.
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// Keeps the low 8 bits of each draw, which leaves the encoder next to nothing to match and forces
// raw blocks.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The magics of a stream's blocks, in order, the end marker included.
std::vector<std::uint32_t> blockMagics(const Bytes& s) {
  std::vector<std::uint32_t> magics;
  // Needs four bytes for a magic, so a shorter tail ends the walk. Sizes in the headers are
  // believed as they stand; this is meant for output that has also been decoded, not for damaged
  // streams.
  for (std::size_t at = 0; at + 4 <= s.size();) {
    const std::uint32_t magic = getU32(s, at);
    magics.push_back(magic);
    if (magic == kEnd) break;
    if (magic == kRaw) {
      // Raw header of 8 bytes plus the data: for "abc" the next block starts 11 bytes on.
      at += 8 + getU32(s, at + 4);
    } else if (magic == kLZVN) {
      at += 12 + getU32(s, at + 8);
    } else if (magic == kV2) {
      // A bvx2 header packs its counts into three 64-bit words at offset 8. The block's length is
      // the header size (low 32 bits of f2), the literal payload (bits 20 to 39 of f0) and the LMD
      // payload (bits 40 to 59 of f1).
      std::uint64_t f0, f1, f2;
      std::memcpy(&f0, s.data() + at + 8, 8);
      std::memcpy(&f1, s.data() + at + 16, 8);
      std::memcpy(&f2, s.data() + at + 24, 8);
      at += (f2 & 0xFFFFFFFF) + ((f0 >> 20) & 0xFFFFF) + ((f1 >> 40) & 0xFFFFF);
    } else {
      // A kind the walk cannot measure, bvx1 included, stops it. Its magic is then the last entry,
      // so a caller that expects kEnd at the back fails.
      break;
    }
  }
  return magics;
}

// Names of two fixtures: a compressed stream and the plain bytes it must decode to. Several
// streams may share one input, as the v1 variants do.
struct Vector {
  const char* stream;
  const char* input;
};

TEST(LZFSEDecode, EveryReferenceVectorDecodesToItsInput) {
  const Vector vectors[] = {
      {"calendar-db.sqlite.lzfse", "calendar-db.sqlite"},
      {"calendar-db.sqlite.v1.lzfse", "calendar-db.sqlite"},
      {"literals-2k.bin.lzfse", "literals-2k.bin"},
      {"mixed-kinds.lzfse", "mixed-kinds.bin"},
      {"random-64k.bin.lzfse", "random-64k.bin"},
      {"runs-20k.bin.lzfse", "runs-20k.bin"},
      {"short-7.bin.lzfse", "short-7.bin"},
      {"short-8.bin.lzfse", "short-8.bin"},
      {"text-100.txt.lzfse", "text-100.txt"},
      {"text-300k.txt.lzfse", "text-300k.txt"},
      {"text-300k.txt.v1.lzfse", "text-300k.txt"},
      {"text-4095.txt.lzfse", "text-4095.txt"},
      {"text-4096.txt.lzfse", "text-4096.txt"},
      {"text-4096.txt.v1.lzfse", "text-4096.txt"},
      {"tiny-5.bin.lzfse", "tiny-5.bin"},
  };
  for (const Vector& v : vectors) {
    const Bytes expected = readFixture(v.input);
    EXPECT_EQ(decompress(readFixture(v.stream)), expected) << v.stream;
    // Bytes after the end marker are not part of the stream.
    Bytes trailing = readFixture(v.stream);
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    EXPECT_EQ(decompress(trailing), expected) << v.stream;
  }
}

// A raw block of length 0 and a bare end marker are both valid and decode to nothing; this differs
// from input of no bytes at all, which is an error.
TEST(LZFSEDecode, EmptyStreams) {
  EXPECT_TRUE(decompress(stream({rawBlock("")})).empty());
  EXPECT_TRUE(decompress(stream({})).empty());
}

TEST(LZFSEDecode, MatchesReachIntoEarlierBlocksOfOtherKinds) {
  // LZVN: no literals, M = 8, D = 8, copying the raw block before it.
  const Bytes lzvn = lzvnBlock(8, {0x28, 0x08, 0x06, 0, 0, 0, 0, 0, 0, 0});
  // Opcode 0x28 is 00 101 000 in bits: L = 0, M = 5 + 3 = 8 and high distance bits 0, with 0x08 as
  // the low distance byte. The match can succeed only if distances count back over the whole
  // output and not just the current block.
  const Bytes out = decompress(stream({rawBlock("abcdefgh"), lzvn}));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghabcdefgh");

  // LZFSE: M = 4 at D = 3 overlaps itself, so the pattern repeats.
  const Bytes lz = decompress(stream({rawBlock("abc"), OneSymbolBlock{}.bytes()}));
  // The first three copied bytes are a, b, c; the fourth is the a that this same match has just
  // written. A copy by memcpy or memmove of four bytes would not give this.
  EXPECT_EQ(std::string(lz.begin(), lz.end()), "abcabca");

  // 300 repeats of the same triple (the distance sent once, then as "same as before").
  OneSymbolBlock repeat;
  // 300 triples of M = 4 make 1200 bytes, which rawSize must state; with the leading z the output
  // is 1201 bytes.
  repeat.matches = 300;
  repeat.rawSize = 1200;
  repeat.dSymbol = 1;  // D = 1: a run of the last byte
  const Bytes run = decompress(stream({rawBlock("z"), repeat.bytes()}));
  EXPECT_EQ(run, Bytes(1201, 'z'));
}

// The limit is inclusive: output of exactly 300000 bytes passes and a limit one lower throws. The
// last check shows that raw blocks are held to it too.
TEST(LZFSEDecode, CapOnTheOutput) {
  const Bytes s = readFixture("text-300k.txt.lzfse");
  EXPECT_EQ(decompress(s, 300000).size(), 300000u);
  EXPECT_THROW(decompress(s, 299999), CompressionError);
  EXPECT_THROW(decompress(stream({rawBlock("abc")}), 2), CompressionError);
}

struct CorruptCase {
  const char* name;
  Bytes stream;
};

// at() throws for a wrong offset, so a bad test case cannot write out of bounds unnoticed. The
// vector is taken by value here and in the next two helpers, which leaves the caller's fixture
// unchanged for the next case.
Bytes mutated(Bytes s, std::size_t at, std::uint8_t value) {
  s.at(at) = value;
  return s;
}
// size must not exceed the current length, since resize would then append zeros instead of
// cutting.
Bytes truncated(Bytes s, std::size_t size) {
  s.resize(size);
  return s;
}
Bytes withU32(Bytes s, std::size_t at, std::uint32_t value) {
  putU32(s, at, value);
  return s;
}

TEST(LZFSEDecode, DamagedStreamsThrowCompressionError) {
  const Bytes v2 = readFixture("text-4096.txt.lzfse");   // one bvx2 block
  const Bytes v1 = readFixture("text-4096.txt.v1.lzfse");  // one bvx1 block
  const Bytes lzvn = readFixture("text-4095.txt.lzfse");
  const Bytes db = readFixture("calendar-db.sqlite.lzfse");
  OneSymbolBlock dZero;
  // D symbol 0 stands for "the same distance as before", which has no meaning in the first triple
  // of a block.
  dZero.dSymbol = 0;
  OneSymbolBlock tooManyLiterals;
  // A multiple of four, since LZFSE codes literals in groups of four; the count is over the limit,
  // not misaligned.
  tooManyLiterals.literals = 40004;
  OneSymbolBlock moreLiteralsThanBytes;
  moreLiteralsThanBytes.literals = 8;  // 4 bytes of output
  OneSymbolBlock tooManyMatches;
  tooManyMatches.matches = 10001;
  OneSymbolBlock badState;
  // The L table has 64 states, so 63 is the last valid one.
  badState.lState = 64;
  OneSymbolBlock oversized;
  oversized.rawSize = 2360;  // one triple cannot make this many bytes
  Bytes badSum = OneSymbolBlock{}.bytes();
  // L symbol 0 now covers 63 of 64 states and leaves one without a symbol.
  putU16(badSum, 50, 63);
  Bytes badLiteralSum = OneSymbolBlock{}.bytes();
  // Declares four literals so that the block has a use for its literal table, whose sum then falls
  // short at 1000.
  putU32(badLiteralSum, 12, 4);
  putU16(badLiteralSum, 258, 1000);

  // Most cases patch one header field: offset 4 is the decoded size, 24 the bvx2 header size. In
  // the first packed word, flipping 0x10 in byte 12 changes the literal payload size by 65536, and
  // masking byte 15 with 0x8F clears the three bits of the literal bit count. Cutting 12 bytes
  // removes the end marker and 8 payload bytes. The raw block that claims 5 bytes swallows two
  // bytes of the marker, leaving too few for a magic.
  const CorruptCase cases[] = {
      {"empty input", {}},
      {"unknown magic", mutated(v2, 3, '?')},
      {"short magic", {0x62, 0x76, 0x78}},
      {"missing end marker", truncated(v2, v2.size() - 4)},
      {"missing end marker after a raw block", stream({rawBlock("abc")}, false)},
      {"raw block shorter than declared", withU32(stream({rawBlock("abc")}), 4, 5)},
      {"bvx2 header truncated", truncated(v2, 20)},
      {"bvx2 tables truncated", truncated(v2, 60)},
      {"bvx1 header truncated", truncated(v1, 700)},
      {"literal payload truncated", truncated(v2, 400)},
      {"LMD payload truncated", truncated(v2, v2.size() - 12)},
      {"later block truncated", truncated(db, db.size() / 2)},
      {"bvx2 declares one byte more", withU32(v2, 4, 4097)},
      {"bvx2 declares one byte less", withU32(v2, 4, 4095)},
      {"bvx2 header size below 32", [&] { Bytes s = v2; putU32(s, 24, 31); return s; }()},
      {"bvx2 block of no bytes at all", [&] {
         // Apart from the magic everything is zero, the header size too. A decoder that advanced
         // by the declared sizes would stay on this block forever.
         Bytes s(32, 0);
         putU32(s, 0, kV2);
         appendWord(s, kEnd);
         return s;
       }()},
      {"bvx2 header size beyond the block", [&] { Bytes s = v2; putU32(s, 24, 5000); return s; }()},
      {"bvx2 literal payload size grown", [&] { Bytes s = v2; s[12] ^= 0x10; return s; }()},
      {"bvx2 literal bit count changed", [&] { Bytes s = v2; s[15] &= 0x8F; return s; }()},
      {"bvx1 literal state out of range", withU32(v1, 32, 1024)},
      {"bvx1 bit count out of range", withU32(v1, 28, 0xFFFFFFF0)},
      {"bvx1 literal table sums past 1024", [&] { Bytes s = v1; s[258] += 1; return s; }()},
      {"L state out of range", stream({rawBlock("abc"), badState.bytes()})},
      {"L table does not sum to 64", stream({rawBlock("abc"), badSum})},
      {"literal table does not sum to 1024", stream({rawBlock("abc"), badLiteralSum})},
      {"more than 40000 literals", stream({rawBlock("abc"), tooManyLiterals.bytes()})},
      {"more literals than bytes", stream({rawBlock("abc"), moreLiteralsThanBytes.bytes()})},
      {"more than 10000 matches", stream({rawBlock("abc"), tooManyMatches.bytes()})},
      {"size beyond what the triples make", stream({rawBlock("abc"), oversized.bytes()})},
      {"first triple repeats a distance", stream({rawBlock("abc"), dZero.bytes()})},
      {"distance before the output", stream({rawBlock("ab"), OneSymbolBlock{}.bytes()})},
      {"distance at the very start", stream({OneSymbolBlock{}.bytes()})},
      {"LZVN undefined opcode", stream({lzvnBlock(1, {0x1E, 0x06, 0, 0, 0, 0, 0, 0, 0})})},
      {"LZVN distance beyond the output", stream({lzvnBlock(8, {0x28, 0x09, 0x06, 0, 0, 0, 0, 0, 0, 0})})},
      {"LZVN match with no distance yet", stream({rawBlock("abc"), lzvnBlock(3, {0xF3, 0x06, 0, 0, 0, 0, 0, 0, 0})})},
      {"LZVN without end opcode", stream({lzvnBlock(1, {0xE1, 'a'})})},
      {"LZVN bytes after end opcode", stream({lzvnBlock(1, {0xE1, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0, 0})})},
      {"LZVN literals past the payload", stream({lzvnBlock(4, {0xE4, 'a'})})},
      {"LZVN declares one byte more", withU32(lzvn, 4, 4096)},
      {"LZVN declares one byte less", withU32(lzvn, 4, 4094)},
      {"LZVN declares far more than its payload makes", withU32(lzvn, 4, 0xFFFFFFF0)},
      {"LZVN payload size beyond the input", withU32(lzvn, 8, 0x7FFFFFFF)},
  };
  for (const CorruptCase& c : cases) {
    // Another exception type, such as bad_alloc from a huge declared size, fails the case as well.
    EXPECT_THROW(decompress(c.stream), CompressionError) << c.name;
  }
}

TEST(LZFSEDecode, EveryTruncationOfAStreamThrows) {
  const Bytes s = readFixture("mixed-kinds.lzfse");
  // Cuts at 0, 97, 194 and so on, and stops short of the full length, which would decode.
  for (std::size_t size = 0; size < s.size(); size += 97) {
    EXPECT_THROW(decompress(truncated(s, size)), CompressionError) << size;
  }
}

TEST(LZFSEDecode, ErrorNamesTheFault) {
  try {
    // Distance 3 with two bytes of output. If nothing is thrown, FAIL() ends the test; the word
    // "distance" in the message is part of what callers can rely on.
    decompress(stream({rawBlock("ab"), OneSymbolBlock{}.bytes()}));
    FAIL();
  } catch (const CompressionError& e) {
    EXPECT_NE(std::string(e.what()).find("distance"), std::string::npos) << e.what();
  }
}

struct RoundTripCase {
  const char* name;
  Bytes input;
  std::uint32_t firstBlock;  // magic of the first block our encoder writes
};

// The pattern must not be empty, because its length is the divisor.
Bytes repeated(std::size_t size, const std::string& pattern) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
  return out;
}

Bytes literalRunThenRepeat() {
  Bytes out = randomBytes(3000, 7);  // far more than 315 literals before the first match
  // The copy is required: vector::insert may not take a range from the vector it inserts into. The
  // result is 5000 bytes, the last 2000 matching at distance 3000.
  const Bytes copy(out.begin(), out.begin() + 2000);
  out.insert(out.end(), copy.begin(), copy.end());
  return out;
}

TEST(LZFSERoundTrip, OursDecodesToTheInput) {
  // The sizes sit on both sides of the encoder's choices: compressible input below 4096 bytes goes
  // to LZVN, from 4096 on to bvx2, and input that does not shrink stays raw. Other cases exceed
  // the longest single match (2359) and literal run (315), so the encoder has to split them over
  // several triples.
  const RoundTripCase cases[] = {
      {"empty", {}, kRaw},
      {"1 byte", {0x42}, kRaw},
      {"7 bytes", text(7, 1), kRaw},
      {"8 bytes, which LZVN cannot shrink", text(8, 1), kRaw},
      {"1000 bytes of text", text(1000, 2), kLZVN},
      {"4095 bytes of text", text(4095, 3), kLZVN},
      {"4096 bytes of text", text(4096, 3), kV2},
      {"4095 random bytes", randomBytes(4095, 4), kRaw},
      {"random 64 KiB", randomBytes(65536, 5), kRaw},
      {"run of one byte longer than 2359", Bytes(100000, 0), kV2},
      {"short run in an LZVN block", Bytes(3000, 0xAA), kLZVN},
      {"period-3 pattern", repeated(50000, "abc"), kV2},
      {"period-7 pattern", repeated(50000, "abcdefg"), kV2},
      {"literal run longer than 315", literalRunThenRepeat(), kV2},
      {"text of 300 KB", text(300000, 6), kV2},
      {"several MB of text", text(5 << 20, 8), kV2},
  };
  for (const RoundTripCase& c : cases) {
    const Bytes compressed = compress(c.input);
    EXPECT_EQ(decompress(compressed), c.input) << c.name;
    const auto magics = blockMagics(compressed);
    // An assertion rather than an expectation, since front() and back() need a non-empty vector.
    // Two is the least: one block and the end marker.
    ASSERT_GE(magics.size(), 2u) << c.name;
    EXPECT_EQ(magics.front(), c.firstBlock) << c.name;
    EXPECT_EQ(magics.back(), kEnd) << c.name;
  }
}

TEST(LZFSERoundTrip, EmptyInputIsARawBlockAndTheEndMarker) {
  EXPECT_EQ(compress({}), Bytes({0x62, 0x76, 0x78, 0x2d, 0, 0, 0, 0, 0x62, 0x76, 0x78, 0x24}));
}

TEST(LZFSERoundTrip, MultiMegabyteInputSpansManyBlocksWithMatchesAcrossThem) {
  // A 200 KB text repeated: later blocks copy from earlier ones.
  const Bytes unit = text(200000, 9);
  Bytes input;
  // Gives 3,000,000 bytes that repeat at distance 200000, within the 262139 that LZFSE can
  // express. More than four magics means at least four blocks before the end marker.
  for (int i = 0; i < 15; ++i) input.insert(input.end(), unit.begin(), unit.end());
  const Bytes compressed = compress(input);
  EXPECT_GT(blockMagics(compressed).size(), 4u);
  EXPECT_LT(compressed.size(), input.size() / 10);
  EXPECT_EQ(decompress(compressed), input);
}

TEST(LZFSERoundTrip, ReferenceInputsCompressAsWellAsTheReference) {
  const Vector vectors[] = {
      {"calendar-db.sqlite.lzfse", "calendar-db.sqlite"}, {"text-300k.txt.lzfse", "text-300k.txt"},
      {"mixed-kinds.lzfse", "mixed-kinds.bin"},           {"runs-20k.bin.lzfse", "runs-20k.bin"},
      {"text-4095.txt.lzfse", "text-4095.txt"},           {"text-4096.txt.lzfse", "text-4096.txt"},
      {"literals-2k.bin.lzfse", "literals-2k.bin"},       {"random-64k.bin.lzfse", "random-64k.bin"},
  };
  // The bound multiplies before it divides, so integer rounding costs less than one byte: a
  // reference of 1001 bytes allows 1031.
  for (const Vector& v : vectors) {
    const Bytes input = readFixture(v.input);
    const Bytes ours = compress(input);
    EXPECT_EQ(decompress(ours), input) << v.input;
    // Within 3 % of the reference encoder's size.
    EXPECT_LE(ours.size(), readFixture(v.stream).size() * 103 / 100) << v.input;
  }
}

}  // namespace
}  // namespace platform::lzfse
