/*
 * Converts text between UTF-8 and UTF-16 behind the Win32 code page calls. Both directions check
 * their arguments, build the whole result in a string one character at a time, and hand it to
 * deliver, which either reports the length or copies the text out. Input that cannot be converted
 * is replaced rather than refused, so the last error is set only for bad arguments or an output
 * buffer that is too short.
 */
#include <string>

#include <qelutils/win32.h>

namespace win32 {
namespace {

// Decodes one UTF-8 character at `i`; a malformed sequence gives '?' and consumes one byte.
char32_t decodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return U'?';
  }
  // `n - i` counts the lead byte too, so the sequence needs more than `extra` bytes left. E2 82 at
  // the end of the text has 2 left and needs 3: each byte becomes its own '?'.
  if (static_cast<std::size_t>(extra) >= n - i) {
    ++i;
    return U'?';
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = s[i + static_cast<std::size_t>(k)];
    if ((c & 0xC0) != 0x80) {
      ++i;
      return U'?';
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, values past Unicode's end and encoded surrogates. C0 80 decodes to 0,
  // below the two-byte minimum of 0x80, so it cannot pass for a NUL.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return U'?';
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Does not check `cp`: the caller must keep lone surrogates out. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool knownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Copies `result` out the Win32 way: the count needed when size is 0, else the count written.
template <class C>
int deliver(const std::basic_string<C>& result, C* out, int size) {
  const int needed = static_cast<int>(result.size());
  if (size == 0) return needed;
  // A short buffer is left untouched; there is no partial copy.
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int k = 0; k < needed; ++k) out[k] = result[static_cast<std::size_t>(k)];
  return needed;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, const char* text, int length, WCHAR* wide,
                        int wideSize) {
  if (!knownCodePage(codePage) || text == nullptr || length == 0 || wideSize < 0 ||
      (wideSize > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // A negative length means NUL-terminated text, and the terminator is converted and counted as
  // well. With an explicit length no terminator is added.
  const std::size_t n =
      length < 0 ? std::char_traits<char>::length(text) + 1 : static_cast<std::size_t>(length);
  std::u16string result;
  result.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const char32_t cp = decodeUtf8(s, n, i);
    // Characters past the 16-bit range need a surrogate pair: U+1F600 leaves 0xF600, which splits
    // into D83D and DE00.
    if (cp >= 0x10000) {
      result += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      result += static_cast<char16_t>(cp);
    }
  }
  return deliver(result, wide, wideSize);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, const WCHAR* wide, int length, char* text,
                        int size, const char* defaultChar, BOOL* usedDefaultChar) {
  if (!knownCodePage(codePage) || wide == nullptr || length == 0 || size < 0 ||
      (size > 0 && text == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t n =
      length < 0 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<std::size_t>(length);
  const char replacement = defaultChar != nullptr ? *defaultChar : '?';
  bool replaced = false;
  std::string result;
  result.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = wide[i];
    // The `i + 1 < n` test comes before the read of the next unit, so a high surrogate at the end
    // counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      appendUtf8(result, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      result += replacement;
      replaced = true;
    } else {
      appendUtf8(result, u);
    }
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = replaced ? TRUE : FALSE;
  return deliver(result, text, size);
}

}  // namespace win32
