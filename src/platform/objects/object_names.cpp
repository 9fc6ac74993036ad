/*
 * Turns callers' object names into UTF-8, and maps those to file names and back. Both entry points
 * limit the length in UTF-16 units; objectFileName then escapes the name, or digests it when the
 * escaped form grows too long. Decoding undoes the escapes and accepts the result only if encoding
 * it again gives the same file name.
 */
#include <cstdio>
#include <string>

#include "src/platform/base/last_error.h"
#include "src/platform/objects/named_object.h"
#include "src/platform/objects/object_files.h"

namespace win32::detail {
namespace {

bool safeByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::uint64_t fnv1a(const std::string& text, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The -1 makes the count include the terminating null, hence units - 1 below.
bool checkLength(const char* utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (units <= 0) return false;
  if (static_cast<std::size_t>(units - 1) > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace

// A null or empty name succeeds and leaves `name` empty: creating then makes a private object,
// while opening refuses it.
bool objectNameFromA(const char* in, std::string& name) {
  name.clear();
  if (in == nullptr || *in == '\0') return true;
  if (!checkLength(in)) return false;
  name = in;
  return true;
}

bool objectNameFromW(const WCHAR* in, std::string& name) {
  name.clear();
  if (in == nullptr || *in == u'\0') return true;
  if (std::char_traits<char16_t>::length(in) > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, in, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, in, -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(bytes) - 1);
  name = std::move(text);
  return true;
}

std::string objectFileName(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out = "obj.";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (safeByte(b)) {
      out += c;
    } else {
      // A backslash (0x5C) becomes %5C; '%' is escaped too, so decoding stays unambiguous.
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  // File names stop at 255 bytes: a long name becomes a digest, checked against the stored name.
  if (out.size() > 200) {
    // Escaping turns '~' into %7E, so no escaped name can look like a digest.
    char digest[64];
    std::snprintf(digest, sizeof digest, "obj.~%016llx%016llx",
                  static_cast<unsigned long long>(fnv1a(name, 0xcbf29ce484222325ULL)),
                  static_cast<unsigned long long>(fnv1a(name, 0x84222325cbf29ce4ULL)));
    out = digest;
  }
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// On false, `name` may hold a partly decoded text.
bool decodeObjectFileName(const std::string& fileName, std::string& name) {
  name.clear();
  for (std::size_t i = 4; i < fileName.size(); ++i) {
    if (fileName[i] != '%') {
      name += fileName[i];
      continue;
    }
    if (i + 2 >= fileName.size()) return false;
    const int high = hexDigit(fileName[i + 1]);
    const int low = hexDigit(fileName[i + 2]);
    if (high < 0 || low < 0) return false;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Also checks the four prefix bytes the loop skipped, and refuses needless escapes: "obj.%41"
  // decodes to "A", which encodes as "obj.A".
  return objectFileName(name) == fileName;
}

}  // namespace win32::detail
