/*
 * Checks SHA-256, HMAC-SHA256 and the hex formatter against known vectors. Digests are mostly
 * compared as hex text, so those checks also depend on hexDigest, which has a test of its own.
 * Each message vector runs through two paths, the one-shot hash and a streamed computation fed in
 * pieces, and both must give the same digest. Further tests fix what a streaming object holds
 * after finalize and after a move. The HMAC vectors then cover keys shorter and longer than one
 * block.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Crypto/SHA256.hpp"

namespace {

using platform::hexDigest;
using platform::hmacSHA256;
using platform::SHA256;

std::string hexOf(std::string_view bytes) { return hexDigest(SHA256::hash(bytes)); }

struct DigestCase {
  std::string message;
  const char* digest;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DigestCase. It prints only the size, because one of the messages is a million bytes long.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.message.size() << " bytes"; }

class KnownDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(KnownDigest, OneShot) { EXPECT_EQ(hexOf(GetParam().message), GetParam().digest); }

TEST_P(KnownDigest, FedInPiecesThatCrossBlockBoundaries) {
  const std::string& message = GetParam().message;
  // Odd piece lengths put every split at another offset within the 64-byte blocks.
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 1000u}) {
    SHA256 sha;
    // substr clamps at the end, so the last piece may be short: 56 bytes in pieces of 3 end with 2
    // bytes at offset 54. For the empty message the loop never runs and finalize works without any
    // update.
    for (std::size_t at = 0; at < message.size(); at += piece) sha.update(std::string_view(message).substr(at, piece));
    EXPECT_EQ(hexDigest(sha.finalize()), GetParam().digest) << "pieces of " << piece;
  }
}

// The lengths matter. Padding takes at least 9 bytes, so the 56-byte message needs a second block
// (56 + 9 = 65), and a million bytes fill exactly 15625 blocks, which leaves the padding a block
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownDigest,
    testing::Values(DigestCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                    DigestCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                    DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                    DigestCase{std::string(1000000, 'a'),
                               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(SHA256, FinalizeStartsAnEmptyComputation) {
  SHA256 sha;
  sha.update("something else");
  // The digest is dropped on purpose; only the reset that finalize leaves behind is of interest.
  sha.finalize();
  sha.update("abc");
  EXPECT_EQ(hexDigest(sha.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // With no update since the last finalize, the result must be the digest of the empty message,
  // not the previous one again.
  EXPECT_EQ(hexDigest(sha.finalize()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SHA256, BytesWithNulAndHighBitsAreHashedAsBytes) {
  // The length is given because the literal starts with NUL; without it the string would be empty.
  const std::string bytes("\x00\xff\x80", 3);
  SHA256 sha;
  const std::uint8_t raw[] = {0x00, 0xff, 0x80};
  sha.update(std::span<const std::uint8_t>(raw));
  EXPECT_EQ(sha.finalize(), SHA256::hash(bytes));
}

TEST(SHA256, AMovedComputationKeepsItsState) {
  SHA256 first;
  first.update("ab");
  // Two bytes are far less than a block, so the move has to carry over input that is still waiting
  // to be hashed.
  SHA256 second = std::move(first);
  second.update("c");
  EXPECT_EQ(hexDigest(second.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HexDigest, WritesTwoLowercaseDigitsPerByte) {
  // 0x00 and 0x0a show that a leading zero digit is not lost.
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xf0, 0xff};
  EXPECT_EQ(hexDigest(bytes), "000af0ff");
  EXPECT_EQ(hexDigest(std::span<const std::uint8_t>()), "");
}

struct HmacCase {
  const char* name;
  std::string key;
  std::string data;
  const char* mac;
};

void PrintTo(const HmacCase& c, std::ostream* os) { *os << c.name; }

class KnownHmac : public testing::TestWithParam<HmacCase> {};

TEST_P(KnownHmac, MatchesTheVector) {
  EXPECT_EQ(hexDigest(hmacSHA256(GetParam().key, GetParam().data)), GetParam().mac);
}

std::string bytesFrom(std::uint8_t first, std::uint8_t last) {
  std::string bytes;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never pass a last of
  // 0xff. Both ends are included, so 0x01 to 0x19 gives 25 bytes.
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

const char kLargeKeyLargeData[] =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
    "hashed before being used by the HMAC algorithm.";

// The vectors of RFC 4231 (test case 5 truncates its output and is left out), and the empty key.
INSTANTIATE_TEST_SUITE_P(Rfc4231, KnownHmac,
                         testing::Values(HmacCase{"case1", std::string(20, '\x0b'), "Hi There",
                                                  "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                                         HmacCase{"case2", "Jefe", "what do ya want for nothing?",
                                                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                                         HmacCase{"case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
                                                  "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
                                         HmacCase{"case4", bytesFrom(0x01, 0x19), std::string(50, '\xcd'),
                                                  "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
                                         HmacCase{"case6", std::string(131, '\xaa'),
                                                  "Test Using Larger Than Block-Size Key - Hash Key First",
                                                  "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
                                         HmacCase{"case7", std::string(131, '\xaa'), kLargeKeyLargeData,
                                                  "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
                                         HmacCase{"emptyKeyAndData", "", "",
                                                  "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"}),
                         [](const testing::TestParamInfo<HmacCase>& info) { return std::string(info.param.name); });

}  // namespace
