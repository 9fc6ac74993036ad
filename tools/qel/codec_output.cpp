/*
 * Turns codec parameters and AAC codec information into JSON records, and reads mode numbers from
 * the command line. Fields such as modes and flags go through hex() to be shown as hexadecimal
 * text. In the other direction addModeOption runs parseMode as a check during argument parsing, so
 * a bad number is a usage error before the command runs.
 */
#include "codec_output.h"

#include <CLI/CLI.hpp>
#include <stdexcept>

#include "header_output.h"

namespace qel::tool {

// The value is the index into the table, so the order of the names matters: 11 gives AAC_SBR_PS,
// while 12 is past the end and comes back as "12".
std::string codecTypeName(QelCodecType type) {
  static const char* const kNames[] = {"none", "OV3",      "MP3",          "OVX",
                                       "LPCM", "LOSSLESS", "LOSSLESS_OV3", "LOSSLESS_OVX",
                                       "WMA",  "AAC",      "AAC_SBR",      "AAC_SBR_PS"};
  if (type < std::size(kNames)) return kNames[type];
  return std::to_string(static_cast<std::uint32_t>(type));
}

Json paramJson(const Ov3::Param& p) {
  Json record{
      {"mode", hex(static_cast<std::uint32_t>(p.mode))},
      {"modeDecimal", p.mode},
      {"channelMode", p.channelMode},
      {"bitRate", p.bitRate},
      {"suSize", p.suSize},
      {"emphasis", p.emphasis},
      {"channels", p.channels},
      {"codecType", static_cast<std::uint32_t>(p.codecType)},
      {"codecTypeName", codecTypeName(p.codecType)},
      {"susPerBlock", p.susPerBlock},
      {"pcmBytesPerSu", p.pcmBytesPerSu},
      {"exactBitRate", p.exactBitRate},
      {"samplingFrequency", p.samplingFrequency},
      {"ovxCodecInfo", hex(p.ovxCodecInfo)},
      {"familyCode", p.familyCode},
      {"isPcm", p.isPcm},
      {"alignBytes", p.alignBytes},
      {"isLossLess", p.isLossLess()},
      {"isAac", p.isAac()},
      {"isAacAdts", p.isAacAdts()},
      {"isAacRaw", p.isAacRaw()},
  };
  // coreMode is present only when getCoreCodecParam succeeds, so a reader of the record must allow
  // for its absence.
  Ov3::Param core;
  if (p.getCoreCodecParam(core)) record["coreMode"] = core.mode;
  return record;
}

Json aacJson(const AacCodecInfo& info) {
  // Indexed directly by getAacType(), so it needs an entry for each value that can return.
  static const char* const kTypes[] = {"plain AAC", "band replication",
                                       "band replication + parametric stereo", "no meaning"};
  return Json{
      {"bytes", hexBytes(info.data(), 4)},
      {"codecId", info.getCodecId()},
      {"aacType", info.getAacType()},
      {"aacTypeName", kTypes[info.getAacType()]},
      {"flags", hex(info.getFlags())},
      {"bitRate", info.getBitrate()},
      {"samplingFrequencyIndex", info.getSamplingFrequencyIndex()},
      {"samplingFrequency", info.getSamplingFrequency()},
      {"playableFrequency", AacCodecInfo::checkSamplingFrequency(info.getSamplingFrequency())},
      {"channelConfig", info.getChannelConfig()},
      {"modeAdts", hex(static_cast<std::uint32_t>(info.getOv3Mode(true)))},
      {"modeRaw", hex(static_cast<std::uint32_t>(info.getOv3Mode(false)))},
  };
}

std::int32_t parseMode(const std::string& text) {
  const std::int64_t value = parseNumber(text);
  if (value < INT32_MIN || value > UINT32_MAX) {
    throw std::invalid_argument("not a 32-bit mode number: " + text);
  }
  // The unsigned step keeps the low 32 bits: 0x80000000 (2147483648) becomes -2147483648, and -1
  // stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

CLI::Option* addModeOption(CLI::App& app, const std::string& name, std::string& mode,
                           const std::string& help) {
  // CLI11 takes an empty string as a pass and other text as the error message. `mode` receives the
  // text, not the number, so the command still has to call parseMode.
  const auto check = [](const std::string& text) -> std::string {
    try {
      (void)parseMode(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  };
  return app.add_option(name, mode, help)->check(CLI::Validator(check, "MODE"));
}

}  // namespace qel::tool
