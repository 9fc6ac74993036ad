#include "src/sync/sha1_blocks.h"

#include <utility>

#include "src/base/endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_SHA_NI 1
#endif

namespace qel::detail {
namespace {

// n must be 1 .. 31, since a shift by 32 is undefined.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha1BlocksPortable(std::uint32_t state[5], const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = be::load32(blocks + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // One round: the new a from the round function's value f and constant k.
    auto round = [&](int t, std::uint32_t f, std::uint32_t k) {
      // Computed before the shuffle below, which overwrites the values it reads.
      const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    };
    for (int t = 0; t < 20; ++t) round(t, (b & c) | (~b & d), 0x5A827999);
    for (int t = 20; t < 40; ++t) round(t, b ^ c ^ d, 0x6ED9EBA1);
    for (int t = 40; t < 60; ++t) round(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
    for (int t = 60; t < 80; ++t) round(t, b ^ c ^ d, 0xCA62C1D6);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#ifdef QEL_SHA_NI

namespace {

// Four rounds, group G of 20, with the message schedule for the groups ahead: msg[G % 4] holds
// words 4G .. 4G+3 when the group starts.
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void shaGroup(__m128i& abcd,
                                                                          __m128i& e0, __m128i& e1,
                                                                          __m128i (&msg)[4]) {
  // Selects the round function and constant for the instruction: group 7, rounds 28 to 31, gets 1.
  constexpr int kFunc = G / 5;
  __m128i& current = msg[G % 4];
  if constexpr (G == 0) {
    // Only here is e0 already the finished E, so a plain add does. Later groups derive E from the
    // saved earlier abcd by sha1nexte, with e0 and e1 swapping roles each group.
    e0 = _mm_add_epi32(e0, current);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, kFunc);
  } else if constexpr (G % 2 == 1) {
    e1 = _mm_sha1nexte_epu32(e1, current);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, kFunc);
  } else {
    e0 = _mm_sha1nexte_epu32(e0, current);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, kFunc);
  }
  // Three steps spread over three groups build each new set of four words. Words 16 to 19 start in
  // msg[0] at group 1, take in words 8 to 11 at group 2 and are finished at group 3, just before
  // group 4 uses them. The upper bounds stop the work once words 76 to 79 are done.
  if constexpr (G >= 1 && G <= 16) msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], current);
  if constexpr (G >= 2 && G <= 17) msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], current);
  if constexpr (G >= 3 && G <= 18) msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], current);
}

// The comma fold runs the groups strictly left to right, which the schedule in msg depends on.
template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void shaGroups(
    std::integer_sequence<int, G...>, __m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&msg)[4]) {
  (shaGroup<G>(abcd, e0, e1, msg), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha1BlocksShaNi(std::uint32_t state[5],
                                                           const unsigned char* blocks,
                                                           std::size_t count) {
  // Reverses all 16 bytes, which makes the words big-endian and puts the first one in the top
  // lane, where the instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // 0x1B reverses the four lanes so that A is on top; the same shuffle restores the order at the
  // end.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abcdBefore = abcd;
    const __m128i eBefore = e0;
    __m128i e1;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                                byteSwap);
    }
    shaGroups(std::make_integer_sequence<int, 20>{}, abcd, e0, e1, msg);
    // After group 19, e0 holds the abcd from before it; this rotates its A into the final E and
    // adds the block's starting E.
    e0 = _mm_sha1nexte_epu32(e0, eBefore);
    abcd = _mm_add_epi32(abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

bool sha1ShaNiAvailable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // SSSE3 is tested for the byte shuffle, SSE4.1 for the lane extract.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) {
    return false;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_SHA) != 0;
}

#else

void sha1BlocksShaNi(std::uint32_t state[5], const unsigned char* blocks, std::size_t count) {
  sha1BlocksPortable(state, blocks, count);
}

bool sha1ShaNiAvailable() { return false; }

#endif

namespace {

struct Choice {
  Sha1Blocks blocks;
  const char* name;
};

const Choice& choice() {
  // A local static is initialized once even when several threads arrive together.
  static const Choice chosen = sha1ShaNiAvailable() ? Choice{sha1BlocksShaNi, "sha-ni"}
                                                    : Choice{sha1BlocksPortable, "portable"};
  return chosen;
}

}  // namespace

Sha1Blocks sha1Blocks() { return choice().blocks; }

const char* sha1BlocksName() { return choice().name; }

}  // namespace qel::detail
