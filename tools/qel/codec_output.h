// Records of the codec model as the tool prints them.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/codec.h>

#include "output.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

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

// Adds a mode-number option to a command (a positional one when `name` has no dashes) whose
// text must pass `parseMode`; the caller makes it required or exclusive as it needs.
CLI::Option* addModeOption(CLI::App& app, const std::string& name, std::string& mode,
                           const std::string& help);

}  // namespace qel::tool
