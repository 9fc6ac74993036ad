// qel aac MODE | --bytes HEX: the fields of an AAC codec-info record.
#include <CLI/CLI.hpp>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <qelutils/codec.h>

#include "codec_output.h"
#include "command.h"
#include "header_output.h"
#include "output.h"

namespace qel::tool {
namespace {

// Prints the fields of a four-byte AAC codec-info record, built from a mode number or from the
// bytes themselves, with the library's answer on whether such a stream can play. The option set-up
// makes MODE and --bytes exclude each other and demands one of them, so runAac can choose its
// source by looking at args.bytes alone. Parsing fills the arguments after the registering lambda
// has returned, which is why they live in a shared_ptr that the action keeps.
struct AacArgs {
  std::string mode;
  std::string bytes;
  std::uint32_t profile = 2;
  std::uint32_t variant = 0;
  bool json = false;
};

// Eight hexadecimal digits, optionally with spaces or colons between them.
bool parseBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  return parseHexBytes(text, 4, " :", out);
}

// CLI11 takes an empty string from a validator as acceptance and any other text as the error to
// show.
std::string checkBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  return parseBytes(text, bytes) ? std::string() : "expected 4 bytes in hexadecimal: " + text;
}

int runAac(const AacArgs& args, std::ostream& out, std::ostream& /*err*/) {
  AacCodecInfo info;
  Json record;
  if (!args.bytes.empty()) {
    std::vector<std::uint8_t> bytes;
    // The result can be ignored because checkBytes has already accepted this same text during
    // parsing.
    parseBytes(args.bytes, bytes);
    info = AacCodecInfo(bytes.data());
  } else {
    const std::int32_t mode = parseMode(args.mode);
    info.setOv3Mode(mode);
    record["fromMode"] = hex(static_cast<std::uint32_t>(mode));
  }
  record.update(aacJson(info));
  // canPlay judges a stream by frequency and channel count, plus a profile and variant that the
  // four bytes do not carry: those come from the options.
  const std::uint32_t config = info.getChannelConfig();
  // Channel configuration 7 means eight channels, while lower values are passed on as the count
  // itself: 2 stays 2, 7 becomes 8.
  const QelAacParam param{info.getSamplingFrequency(), config == 7 ? 8 : config, 0, args.profile,
                          args.variant};
  record["canPlay"] = Json{{"profile", param.profile},
                           {"variant", param.variant},
                           {"channels", param.channels},
                           {"result", AacCodecInfo::canPlay(param)}};
  emit(out, record, args.json);
  return 0;
}

const bool registered = registerCommand(
    {"aac", "Show the fields of AAC codec information", [](CLI::App& app) -> Action {
       auto args = std::make_shared<AacArgs>();
       auto* mode =
           addModeOption(app, "MODE", args->mode, "AAC mode number (top byte 0x09 or 0x0a)");
       auto* bytes = app.add_option("--bytes", args->bytes, "the 4 codec-info bytes in hexadecimal")
                         ->check(CLI::Validator(checkBytes, "HEX"));
       mode->excludes(bytes);
       bytes->excludes(mode);
       app.add_option("--profile", args->profile, "profile for canPlay (default 2)");
       app.add_option("--variant", args->variant, "variant for canPlay (default 0)");
       app.add_flag("--json", args->json, "JSON output");
       // Neither option can be marked required alone, since either will do; the test waits until
       // parsing has counted both.
       app.callback([mode, bytes] {
         if (mode->count() == 0 && bytes->count() == 0) {
           throw CLI::RequiredError("MODE or --bytes");
         }
       });
       return [args](std::ostream& out, std::ostream& err) { return runAac(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
