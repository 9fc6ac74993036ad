// qel qelf new: write a QELF file: the outer SEQUENCE, the header for a mode, the MAC and the
// content data (from a file, or none).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include <qelutils/codec.h>
#include <qelutils/qelf.h>

#include "codec_output.h"
#include "command.h"
#include "errors.h"
#include "file_replace.h"
#include "header_output.h"
#include "input_file.h"
#include "output.h"
#include "qelf_output.h"

namespace qel::tool {
namespace {

// Assembles a complete QELF file in one buffer: two opening bytes, the header for the mode, the
// MAC with the data prefix, then the content bytes. The option checks made at registration come
// first, and runNew relies on them; it then tests the mode, the output path and the content size
// before it writes. The finished buffer is written with one call and then parsed again, so the
// record shown comes from the bytes themselves and not from the arguments.
struct QelfNewArgs {
  std::string mode;
  std::uint32_t contentSize = 0;
  std::string cid;
  std::string mac;
  std::string data;
  std::string output;
  bool json = false;
};

constexpr const char* kHexSeparators = " :-";

// A CLI11 check for exactly `count` bytes in hexadecimal.
CLI::Validator hexOf(std::size_t count) {
  // CLI11 takes an empty string from a validator as success and any other string as the error
  // message. The bytes parsed here are dropped; runNew parses the accepted text again. The count
  // is captured by value because the validator outlives this call.
  return CLI::Validator(
      [count](const std::string& text) {
        std::vector<std::uint8_t> bytes;
        return parseHexBytes(text, count, kHexSeparators, bytes)
                   ? std::string()
                   : "expected " + std::to_string(count) + " bytes in hexadecimal: " + text;
      },
      "HEX");
}

int runNew(const QelfNewArgs& args, std::ostream& out) {
  const std::int32_t mode = parseMode(args.mode);
  const Ov3::Param p = Ov3::getParam(mode);
  if (p.codecType != QEL_CODEC_OV3 && p.codecType != QEL_CODEC_OVX &&
      p.codecType != QEL_CODEC_LPCM) {
    throw ToolError("mode " + args.mode + " is " + codecTypeName(p.codecType) +
                    "; a QELF header is written for OV3, OVX or LPCM modes");
  }
  std::vector<std::uint8_t> cid, mac;
  parseHexBytes(args.cid, 20, kHexSeparators, cid);
  parseHexBytes(args.mac, 8, kHexSeparators, mac);
  requireRegularOrMissing(args.output);

  // The data: standard input (bounded), or a file copied a piece at a time while the new file
  // is written, so that however large it is, it is never held in memory.
  std::unique_ptr<InputFile> piped;
  std::span<const std::uint8_t> content;
  win32::HANDLE file = win32::INVALID_HANDLE_VALUE;
  std::uint64_t fileSize = 0;
  const std::string dataName = args.data == "-" ? "standard input" : args.data;
  if (args.data == "-") {
    piped = std::make_unique<InputFile>(args.data, std::cin);
    content = piped->bytes();
  } else if (!args.data.empty()) {
    requireRegularOrMissing(args.data);
    file = win32::CreateFileA(
        args.data.c_str(), win32::GENERIC_READ,
        win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
        win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    win32::LARGE_INTEGER size{0};
    if (file == win32::INVALID_HANDLE_VALUE || !win32::GetFileSizeEx(file, &size)) {
      const std::string reason = lastErrorText();
      if (file != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(file);
      throw fileError(args.data, reason);
    }
    fileSize = static_cast<std::uint64_t>(size.QuadPart);
  }
  const std::unique_ptr<void, void (*)(void*)> closeData(file, [](void* handle) {
    if (handle != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(handle);
  });
  const std::uint64_t dataSize = file != win32::INVALID_HANDLE_VALUE ? fileSize : content.size();
  // All bits set would read as the indefinite form.
  if (dataSize >= 0xFFFFFFFFu) throw fileError(dataName, "too large for QELF data");
  const auto dataLength = static_cast<std::uint32_t>(dataSize);
  std::vector<std::uint8_t> bytes(2 + qelOv3HeaderSize() + 16);
  bytes[0] = 0x30;  // the outer SEQUENCE, left open as readers expect
  bytes[1] = 0x80;
  createQelOv3Header(static_cast<std::uint32_t>(mode), static_cast<std::int32_t>(p.channelMode),
                     args.contentSize, p.emphasis, cid.data(), bytes.data() + 2);
  setQelMacAndDataPrefix(bytes.data() + 2 + qelOv3HeaderSize(), mac.data(), dataLength);
  QelHeaderInfo info;
  parseQelFile(bytes.data(), static_cast<std::uint32_t>(bytes.size()), info);
  const std::uint64_t total = bytes.size() + dataSize;
  if (file != win32::INVALID_HANDLE_VALUE) {
    replaceFile(args.output, bytes, file, dataSize, dataName);
  } else {
    bytes.insert(bytes.end(), content.begin(), content.end());
    replaceFile(args.output, bytes);
  }

  Json record{{"file", args.output}};
  record.update(qelfJson(info, total));
  record["size"] = total;
  emit(out, record, args.json);
  return 0;
}

const bool registeredGroup = registerGroup("qelf", "Write QELF protected-file headers");

const bool registered = registerCommand(
    {"qelf new", "Write a new QELF file: the header for an OV3, OVX or LPCM mode, MAC and data",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<QelfNewArgs>();
       addModeOption(app, "--mode", args->mode, "OV3, OVX or LPCM mode number (decimal or 0x...)")
           ->required();
       app.add_option("--content-size", args->contentSize,
                      "size of the audio data in bytes that the header states (below 2^31)")
           ->required()
           ->check(CLI::Range(0u, 0x7FFFFFFFu));
       app.add_option("--cid", args->cid, "the 20-byte content identifier in hexadecimal")
           ->required()
           ->check(hexOf(20));
       app.add_option("--mac", args->mac, "the 8-byte MAC in hexadecimal")
           ->required()
           ->check(hexOf(8));
       app.add_option("--data", args->data,
                      "file whose bytes become the content data (default: none)");
       app.add_option("-o,--output", args->output, "file to write")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runNew(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
