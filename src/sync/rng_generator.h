// The generator behind QelRng: two multiplicative congruential sequences with prime moduli just
// below 2^31 (multipliers 40014 and 40692), combined by their difference.
#pragma once

#include <cstdint>

namespace qel::detail {

inline constexpr std::int32_t kRngM1 = 2147483563;
inline constexpr std::int32_t kRngM2 = 2147483399;

struct RngState {
  std::int32_t state1;  // 1 .. kRngM1 - 1
  std::int32_t state2;  // 1 .. kRngM2 - 1
};

// Seeds from a calendar time in seconds and a millisecond tick count.
RngState rngSeed(std::uint32_t seconds, std::uint32_t ticks);

// One step: advances both sequences and returns their combination, in 1 .. kRngM1 - 1.
std::int32_t rngStep(RngState& state);

// Fills `length` bytes, one step for each whole or partial group of 4, little-endian.
void rngGenerate(RngState& state, unsigned char* buffer, std::uint32_t length);

}  // namespace qel::detail
