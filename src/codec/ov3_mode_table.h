// The fixed mode table: its primary columns, the lossless-to-core pairs and the built records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <qelutils/codec.h>

namespace qel::detail {

// Number of table modes (0-34).
inline constexpr std::int32_t kModeCount = 35;

// The columns that modes 0-20 state directly; everything else follows by rule.
struct PrimaryRow {
  std::uint32_t channelMode;
  std::uint32_t bitRate;
  std::uint32_t suSize;
  std::uint32_t channels;
};

// Primary columns of modes 0-20 (row 16, LPCM, and row 21, reserved, are filled by rule).
extern const std::array<PrimaryRow, 21> kPrimaryRows;

// A lossless mode and the lossy core mode it runs over.
struct LosslessPair {
  std::int32_t core;
  std::int32_t lossless;
};

// The ten lossless-to-core pairs, in search order (27-29 run over LPCM and have none).
extern const std::array<LosslessPair, 10> kLosslessPairs;

// The core mode of a lossless mode, if the pair table names one.
std::optional<std::int32_t> coreModeOf(std::int32_t losslessMode);
// The lossless mode that runs over `coreMode`, if the pair table names one.
std::optional<std::int32_t> losslessModeOf(std::int32_t coreMode);

// The 35 table records, each as Ov3::getParam gives it; built once, on first use, safely when
// several threads ask at the same time.
const std::array<Ov3::Param, kModeCount>& modeTable();

}  // namespace qel::detail
