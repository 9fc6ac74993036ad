// The hexadecimal dump: one line builder, two sinks.
#include <cctype>
#include <cstdio>
#include <string>

#include <qelutils/hexdump.h>
#include <qelutils/probe.h>
#include <qelutils/win32.h>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendHexByte(std::string& line, unsigned char byte) {
  line.push_back(kHex[byte >> 4]);
  line.push_back(kHex[byte & 0x0F]);
}

// A line longer than this goes to the sink in pieces, so a huge width needs no huge buffer.
constexpr std::size_t kPiece = 64 * 1024;

// Calls `emit` with each finished line (a very long one in pieces). The line grows as a string,
// so no width, however large, can overrun a buffer sized from it.
template <class Emit>
void dumpLines(const void* data, std::uint32_t size, std::uint32_t width, Emit emit) {
  if (data == nullptr || size == 0 || width == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string line;
  for (std::uint32_t start = 0; start < size;) {
    const std::uint32_t count = size - start < width ? size - start : width;
    line.clear();
    for (int shift = 28; shift >= 0; shift -= 4) line.push_back(kHex[(start >> shift) & 0x0F]);
    line += "| ";
    const auto flushLong = [&line, &emit] {
      if (line.size() >= kPiece) {
        emit(line);
        line.clear();
      }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
      appendHexByte(line, bytes[start + i]);
      line.push_back(' ');
      flushLong();
    }
    for (std::uint32_t i = count; i < width; ++i) {
      line += "   ";
      flushLong();
    }
    line += "| ";
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char c = bytes[start + i];
      line.push_back(std::isprint(c) != 0 ? static_cast<char>(c) : '.');
      flushLong();
    }
    line.push_back('\n');
    emit(line);
    if (count < width) break;
    start += count;
  }
}

}  // namespace

void qelhexdump(const void* data, std::uint32_t size, std::uint32_t width) {
  const bool debugger = qelutil(2) != 0;
  dumpLines(data, size, width, [debugger](const std::string& line) {
    if (debugger) {
      win32::OutputDebugStringA(line.c_str());
    } else {
      std::fputs(line.c_str(), stderr);
    }
  });
}

void qelhexdump(std::string& out, const void* data, std::uint32_t size, std::uint32_t width) {
  out.clear();
  dumpLines(data, size, width, [&out](const std::string& line) { out += line; });
}
