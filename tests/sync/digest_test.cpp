// The generator's outputs for known seeds, and SHA-1 on both compression paths.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include <qelutils/digest.h>

#include "src/base/endian.h"
#include "src/sync/rng_generator.h"
#include "src/sync/sha1_blocks.h"

namespace {

using qel::detail::RngState;

// Values worked from the formulas: s1 <- 40014 * s1 mod 2147483563, s2 <- 40692 * s2 mod
// 2147483399, out = s1 - s2 (+ 2147483562 when below 1).
TEST(RngTest, StepsFollowTheFormulas) {
  // state1 and state2 are the expected values right after seeding, before any step; outputs are
  // consecutive steps from there.
  struct Case {
    std::uint32_t seconds, ticks;
    std::int32_t state1, state2;
    std::vector<std::int32_t> outputs;
  } cases[] = {
      // Seeds 1 and 1: 40014 - 40692 = -678, + 2147483562.
      {0, 0, 1, 1, {2147482884, 2092764894, 1390461064}},
      // 0xFFFFFFFF mod 2147483562 + 1 = 172, mod 2147483398 + 1 = 500.
      {0xFFFFFFFF, 0xFFFFFFFF, 172, 500, {2134019970, 1523937825}},
      // The largest states: -40014 mod m1 - (-40692 mod m2) = 842.
      {2147483561, 2147483397, 2147483562, 2147483398, {842, 54718832}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Each seed is reduced modulo its modulus minus 1, then raised by 1, so a state is never 0,
    // which multiplication could not leave. Seeds 0 and 0 therefore give states 1 and 1.
    RngState state = qel::detail::rngSeed(c.seconds, c.ticks);
    EXPECT_EQ(state.state1, c.state1);
    EXPECT_EQ(state.state2, c.state2);
    // One state runs through the whole list, so the order matters. For states 172 and 500 the
    // first step is 6882408 - 20346000 = -13463592, and adding 2147483562 gives 2134019970.
    for (const std::int32_t expected : c.outputs) EXPECT_EQ(qel::detail::rngStep(state), expected);
  }
}

// Five bytes take one whole step and the low byte of a second. The other three bytes of that step
// are dropped, so the next rngStep returns the third output, 1390461064.
TEST(RngTest, GenerateWritesLittleEndianStepsAndNothingElse) {
  // Seeds 1 and 1: 2147482884 = 0x7FFFFD04, then 2092764894 = 0x7CBD0EDE.
  const unsigned char expected[] = {0x04, 0xFD, 0xFF, 0x7F, 0xDE};
  // With two fill values, a stray write of either one still shows up in the other round.
  for (const unsigned char before : {0x00, 0xAA}) {
    unsigned char buffer[8];
    std::memset(buffer, before, sizeof buffer);
    RngState state = qel::detail::rngSeed(0, 0);
    qel::detail::rngGenerate(state, buffer + 1, 5);
    EXPECT_EQ(buffer[0], before);
    EXPECT_EQ(std::memcmp(buffer + 1, expected, 5), 0);
    EXPECT_EQ(buffer[6], before);
    // A length of 0 neither writes nor advances.
    qel::detail::rngGenerate(state, buffer, 0);
    EXPECT_EQ(qel::detail::rngStep(state), 1390461064);
  }
  // The same seed, the same bytes.
  RngState a = qel::detail::rngSeed(1234, 5678), b = qel::detail::rngSeed(1234, 5678);
  // 37 is nine steps of four bytes plus one byte, so the comparison also covers a partial last
  // step.
  unsigned char x[37], y[37];
  qel::detail::rngGenerate(a, x, sizeof x);
  qel::detail::rngGenerate(b, y, sizeof y);
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
  // The exported class fills the buffer it is given, and only that.
  QelRng rng;
  // The sixth byte is a guard just past the requested length; the five generated bytes are not
  // compared with anything.
  unsigned char out[6] = {0, 0, 0, 0, 0, 0x5A};
  rng.generate(out, 5);
  EXPECT_EQ(out[5], 0x5A);
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The high half comes first: 0xA9 gives "a9". The bytes are unsigned, so both indexes stay
    // within 0 to 15.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Feeds the message in pieces of at most `piece` bytes, the last one shorter if need be. `piece`
// must not be 0, or the loop would not advance. An empty message makes no update call at all.
std::string shaOf(const std::string& message, std::size_t piece) {
  QelSha sha;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const std::size_t n = std::min(piece, message.size() - at);
    sha.update(message.data() + at, static_cast<std::uint32_t>(n));
  }
  unsigned char digest[20];
  sha.final(digest);
  return hex(digest, 20);
}

// SHA-1 of `message` through one compression path, padded here.
std::string shaWith(qel::detail::Sha1Blocks blocks, const std::vector<unsigned char>& message) {
  // The standard SHA-1 initial value; the block function only updates the state it is given.
  std::uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<unsigned char> padded(message);
  // Padding is 0x80, zeros up to 56 modulo 64, then the bit count as eight big-endian bytes. "abc"
  // becomes 3 + 1 + 52 + 8 = 64 bytes, one block with count 24. A 56-byte message has no room left
  // for the count and grows to 128 bytes, two blocks.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  padded.resize(padded.size() + 8);
  qel::detail::be::store64(padded.data() + padded.size() - 8, message.size() * 8ull);
  blocks(state, padded.data(), padded.size() / 64);
  unsigned char digest[20];
  for (int i = 0; i < 5; ++i) qel::detail::be::store32(digest + 4 * i, state[i]);
  return hex(digest, 20);
}

TEST(ShaTest, StandardVectorsInAnyPieces) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // The lengths where the padding fills a block exactly or spills into the next one.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message.size()) + ": " + c.message.substr(0, 20));
    EXPECT_EQ(shaOf(c.message, c.message.size() + 1), c.digest);
    EXPECT_EQ(shaOf(c.message, 1), c.digest);
    EXPECT_EQ(shaOf(c.message, 63), c.digest);
    // Each compression path on its own, whichever one the class picked on this machine.
    const std::vector<unsigned char> bytes(c.message.begin(), c.message.end());
    EXPECT_EQ(shaWith(qel::detail::sha1BlocksPortable, bytes), c.digest);
    if (qel::detail::sha1ShaNiAvailable()) {
      EXPECT_EQ(shaWith(qel::detail::sha1BlocksShaNi, bytes), c.digest);
    }
  }
}

TEST(ShaTest, BothPathsAgreeOnRandomLengths) {
  // Running the SHA instructions on a processor without them would end the process, so the check
  // comes before any call to that path.
  if (!qel::detail::sha1ShaNiAvailable()) {
    GTEST_SKIP() << "this processor has no SHA instructions; only the portable path runs";
  }
  EXPECT_STREQ(qel::detail::sha1BlocksName(), "sha-ni");
  // A fixed seed makes the same lengths and contents on every run, so a failure can be repeated.
  std::mt19937 random(20240613);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 4096, covering the empty message and every remainder modulo 64.
    std::vector<unsigned char> message(random() % 4097);
    for (unsigned char& b : message) b = static_cast<unsigned char>(random());
    const std::string portable = shaWith(qel::detail::sha1BlocksPortable, message);
    ASSERT_EQ(shaWith(qel::detail::sha1BlocksShaNi, message), portable) << message.size();
    // The public class must agree too, in pieces of 1 to 100 bytes; the added 1 keeps the piece
    // from being 0.
    ASSERT_EQ(shaOf(std::string(message.begin(), message.end()), 1 + random() % 100), portable);
  }
  const std::vector<unsigned char> abc = {'a', 'b', 'c'};
  // Agreement alone would not show a mistake shared by both paths or by the padding here, so a
  // known digest is checked as well.
  EXPECT_EQ(shaWith(qel::detail::sha1BlocksShaNi, abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ShaTest, FinalClearsTheRecord) {
  QelSha sha;
  sha.update("abc", 3);
  unsigned char digest[20];
  sha.final(digest);
  EXPECT_EQ(hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Chaining value and count are zero now: a second message starts from nothing, not from the
  // standard initial value.
  sha.update("abc", 3);
  sha.final(digest);
  EXPECT_EQ(hex(digest, 20), "3e8781f493c1c6d6888f8a670b50beec99b2c36b");
}

}  // namespace
