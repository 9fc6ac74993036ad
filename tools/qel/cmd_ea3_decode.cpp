// qel ea3 decode HEX|FILE96: every field of a 96-byte EA3 header, its checks and its codec
// parameters.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <qelutils/codec.h>
#include <qelutils/ea3.h>
#include <qelutils/exception.h>

#include "codec_output.h"
#include "command.h"
#include "errors.h"
#include "header_output.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

// Takes one 96-byte header, from a file or from hexadecimal text, and prints its fields, the
// library's verdicts and the codec parameters it yields. loadHeaderBytes decides which kind of
// input it has and either returns exactly the header's size in bytes or throws; runDecode copies
// them into a Header that decodeRecord only reads. The verdicts are plain fields of the record, so
// a header that fails them is still printed and the exit status stays 0.
struct DecodeArgs {
  std::string input;
  bool json = false;
};

std::vector<std::uint8_t> loadHeaderBytes(const std::string& input) {
  std::error_code ec;
  // An existing path wins over reading the same text as digits, and a dangling link counts as
  // existing because links are not followed. With separators the digits can be 287 characters, too
  // long for a Linux file name; that error goes to ec instead of being thrown, and the text is
  // then parsed as hexadecimal.
  if (std::filesystem::exists(std::filesystem::symlink_status(input, ec))) {
    // Mapped, and its size checked before a byte is read: no device or FIFO is read at all.
    const InputFile file(input, std::cin);
    if (file.bytes().size() != sizeof(Ea3::Header)) {
      throw fileError(input, std::to_string(file.bytes().size()) + " bytes, an EA3 header has 96");
    }
    // Copied out, since the InputFile ends with this block.
    return {file.bytes().begin(), file.bytes().end()};
  }
  std::vector<std::uint8_t> bytes;
  // Spaces, tabs, newlines, ':' and '-' may stand between the 192 digits.
  if (!parseHexBytes(input, sizeof(Ea3::Header), " \t\n\v\f\r:-", bytes)) {
    throw std::runtime_error("neither a 96-byte file nor 96 bytes of hexadecimal: " + input);
  }
  return bytes;
}

const char* codecName(std::uint8_t id) {
  switch (id) {
    case Ea3::Header::CODEC_OV3:
      return "OV3";
    case Ea3::Header::CODEC_OVX:
      return "OVX";
    case Ea3::Header::CODEC_AAC:
      return "AAC";
    case Ea3::Header::CODEC_MP3:
      return "MP3";
    case Ea3::Header::CODEC_LPCM:
      return "LPCM";
    case Ea3::Header::CODEC_WMA:
      return "WMA";
    case Ea3::Header::CODEC_LOSSLESS:
      return "lossless";
    case Ea3::Header::CODEC_LOSSLESS_OVX:
      return "lossless over OVX";
    case Ea3::Header::CODEC_LOSSLESS_OV3:
      return "lossless over OV3";
    default:
      // The record also carries the numeric codecId, so an id without a name can still be told
      // apart.
      return "unknown";
  }
}

// The magic as text when it is printable, else as hexadecimal bytes.
std::string magicText(const Ea3::Header& h) {
  for (const std::uint8_t c : h.magic) {
    // One unprintable byte turns the whole magic into hexadecimal. The bytes are unsigned, as
    // isprint requires: a negative char would be undefined.
    if (!std::isprint(c)) return hexBytes(h.magic, sizeof(h.magic));
  }
  return std::string(h.magic, h.magic + sizeof(h.magic));
}

Json decodeRecord(const Ea3::Header& h) {
  Json record;
  record["magic"] = magicText(h);
  record["version"] = h.getVersion();
  record["headerSize"] = h.getHeaderSize();
  char eid[8];
  std::snprintf(eid, sizeof(eid), "0x%04x", static_cast<unsigned>(h.getEid()));
  record["eid"] = eid;
  record["plain"] = h.isPlain();
  unsigned char cid[20];
  // The buffer is uninitialised until the getter fills it, so it is read only after a true result;
  // otherwise the key stays in the record with a null value.
  record["contentId"] = h.getQelcid(cid) ? Json(hexBytes(cid, sizeof(cid))) : Json(nullptr);
  unsigned char tcid[8];
  record["tcid"] = h.getTcid(tcid) ? Json(hexBytes(tcid, sizeof(tcid))) : Json(nullptr);
  record["codecId"] = h.codecId;
  record["codec"] = codecName(h.codecId);
  record["codecInfo"] = hexBytes(h.codecInfo, sizeof(h.codecInfo));
  record["losslessTotalSuCount"] = h.getLosslessTotalSuCount();
  record["losslessTotalSamples"] = h.getLosslessTotalSamples();
  record["relativeVolume"] = h.getRelativeVolume();
  record["coreCodec"] = hexBytes(h.coreCodec, sizeof(h.coreCodec));
  record["verify"] = h.verify();
  record["canRead"] = h.canRead();
  record["supportedORVEX"] = h.isSupportedORVEX();
  record["canPlay"] = h.canPlay();
  record["canConvert"] = h.canConvert();
  try {
    Ov3::Param p;
    p.mode = -1;  // MP3 and WMA headers name no mode and leave this as it is
    h.getOv3Param(p);
    record["ov3Param"] = paramJson(p);
  } catch (const QELExceptionImpl& e) {
    // A header without usable parameters must not cost the user the fields gathered above, so the
    // failure becomes an entry that stands in place of ov3Param.
    record["ov3ParamError"] = Json{{"code", e.code()}, {"text", e.what()}};
  }
  return record;
}

int runDecode(const DecodeArgs& args, std::ostream& out, std::ostream& /*err*/) {
  const std::vector<std::uint8_t> bytes = loadHeaderBytes(args.input);
  Ea3::Header header;
  std::memcpy(header.data(), bytes.data(), sizeof(header));
  emit(out, decodeRecord(header), args.json);
  return 0;
}

const bool registered = registerCommand(
    {"ea3 decode", "Decode a 96-byte EA3 header given in hexadecimal or as a file",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<DecodeArgs>();
       app.add_option("HEX|FILE96", args->input, "192 hexadecimal digits or a 96-byte file")
           ->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream& err) { return runDecode(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
