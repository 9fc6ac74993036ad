// The fixed mode table.
#include "src/codec/ov3_mode_table.h"

namespace qel::detail {

const std::array<PrimaryRow, 21> kPrimaryRows = {{
    {1, 33000, 96, 2},     // 0  OV3
    {1, 47000, 136, 2},    // 1  OV3
    {1, 66000, 192, 2},    // 2  OV3
    {1, 94000, 272, 2},    // 3  OV3
    {0, 105000, 304, 2},   // 4  OV3
    {0, 132000, 384, 2},   // 5  OV3
    {0, 146000, 424, 2},   // 6  OV3
    {0, 176000, 512, 2},   // 7  OV3
    {1, 8000, 48, 1},      // 8  OVX
    {1, 12000, 72, 1},     // 9  OVX
    {2, 33000, 192, 2},    // 10 OVX
    {2, 48000, 280, 2},    // 11 OVX
    {2, 64000, 376, 2},    // 12 OVX
    {2, 256000, 1488, 2},  // 13 OVX
    {2, 352000, 2048, 2},  // 14 OVX
    {2, 192000, 1120, 2},  // 15 OVX
    {0, 1411200, 64, 2},   // 16 LPCM
    {2, 96000, 560, 2},    // 17 OVX
    {2, 128000, 744, 2},   // 18 OVX
    {2, 160000, 936, 2},   // 19 OVX
    {2, 320000, 1864, 2},  // 20 OVX
}};

const std::array<LosslessPair, 10> kLosslessPairs = {{
    {5, 22},
    {11, 30},
    {12, 23},
    {17, 31},
    {18, 24},
    {19, 32},
    {15, 33},
    {13, 25},
    {20, 34},
    {14, 26},
}};

std::optional<std::int32_t> coreModeOf(std::int32_t losslessMode) {
  for (const LosslessPair& pair : kLosslessPairs) {
    if (pair.lossless == losslessMode) return pair.core;
  }
  return std::nullopt;
}

std::optional<std::int32_t> losslessModeOf(std::int32_t coreMode) {
  for (const LosslessPair& pair : kLosslessPairs) {
    if (pair.core == coreMode) return pair.lossless;
  }
  return std::nullopt;
}

const std::array<Ov3::Param, kModeCount>& modeTable() {
  // A function-local static is built exactly once, even under concurrent first calls. Table
  // modes never reach the OVX look-up that calls back into this table.
  static const std::array<Ov3::Param, kModeCount> table = [] {
    std::array<Ov3::Param, kModeCount> built{};
    for (std::int32_t mode = 0; mode < kModeCount; ++mode) {
      built[static_cast<std::size_t>(mode)] = Ov3::getParam(mode);
    }
    return built;
  }();
  return table;
}

}  // namespace qel::detail
