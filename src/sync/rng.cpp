/*
 * Produces pseudo-random bytes from two integer states seeded from the clock and the tick count.
 * Each group of up to four bytes advances both states once and stores their combined difference,
 * so equal seeds give equal bytes.
 */
#include <cstring>
#include <ctime>

#include <qelutils/digest.h>
#include <qelutils/win32.h>

#include "src/base/endian.h"
#include "src/sync/rng_generator.h"

namespace qel::detail {
namespace {

// Brings a * s back into 1 .. m - 1 without overflow (Schrage: m = a * q + r with r < q).
std::int32_t advance(std::int32_t s, std::int32_t a, std::int32_t m) {
  const std::int32_t q = m / a;
  const std::int32_t r = m % a;
  const std::int32_t k = s / q;
  // For s = 100000, a = 40014 and m = kRngM1, q is 53668 and k is 1: 40014 * 46332 - 12211 =
  // 1853916437, while a * s itself would overflow.
  std::int32_t next = a * (s - k * q) - k * r;
  if (next < 0) next += m;
  return next;
}

}  // namespace

RngState rngSeed(std::uint32_t seconds, std::uint32_t ticks) {
  // The + 1 keeps 0 out: a state of 0 would stay 0 at every step.
  return {static_cast<std::int32_t>(seconds % static_cast<std::uint32_t>(kRngM1 - 1) + 1),
          static_cast<std::int32_t>(ticks % static_cast<std::uint32_t>(kRngM2 - 1) + 1)};
}

std::int32_t rngStep(RngState& state) {
  state.state1 = advance(state.state1, 40014, kRngM1);
  state.state2 = advance(state.state2, 40692, kRngM2);
  std::int32_t out = state.state1 - state.state2;
  if (out < 1) out += kRngM1 - 1;
  return out;
}

void rngGenerate(RngState& state, unsigned char* buffer, std::uint32_t length) {
  std::uint32_t at = 0;
  for (; length - at >= 4; at += 4)
    le::store32(buffer + at, static_cast<std::uint32_t>(rngStep(state)));
  // A tail of 1 to 3 bytes uses a whole step and drops the rest, so splitting a request can change
  // the bytes.
  if (at < length) {
    unsigned char last[4];
    le::store32(last, static_cast<std::uint32_t>(rngStep(state)));
    std::memcpy(buffer + at, last, length - at);
  }
}

}  // namespace qel::detail

struct QelRng::State : qel::detail::RngState {};

QelRng::QelRng()
    : state_(new State{qel::detail::rngSeed(static_cast<std::uint32_t>(std::time(nullptr)),
                                            win32::GetTickCount())}) {}

QelRng::~QelRng() { delete state_; }

void QelRng::generate(unsigned char* buffer, std::uint32_t length) {
  qel::detail::rngGenerate(*state_, buffer, length);
}
