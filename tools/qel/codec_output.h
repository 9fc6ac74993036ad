// Records of the codec model as the tool prints them.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/codec.h>

#include "output.h"

namespace qel::tool {

// The name of a codec type ("OV3", "LOSSLESS_OVX", "none" for 0, the number if unknown).
std::string codecTypeName(QelCodecType type);

// Every field of a parameter record, then its predicates and core mode.
Json paramJson(const Ov3::Param& p);

// Every field of an AAC codec-info record and the two modes it gives.
Json aacJson(const AacCodecInfo& info);

// A mode number given as decimal or 0x hexadecimal; anything in the 32-bit range, signed or
// unsigned (0xffffffff is -1). Throws std::invalid_argument otherwise.
std::int32_t parseMode(const std::string& text);

// A CLI11 check that `parseMode` accepts the text.
std::string checkMode(const std::string& text);

}  // namespace qel::tool
