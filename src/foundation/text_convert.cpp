/*
 * Converts text between UTF-16 and the thread's ANSI code page by calling Win32 twice, first to
 * measure the result and then to fill a string of that size.
 */
#include "src/foundation/text_convert.h"

#include <qelutils/win32.h>

namespace qel::detail {

std::string wideToAnsi(const std::u16string& text) {
  // Win32 treats a zero length as an error, so empty text returns early.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // Counts bytes, not units: in UTF-8 the single unit U+00E9 needs 2.
  const int needed = win32::WideCharToMultiByte(win32::CP_THREAD_ACP, 0, text.data(), length,
                                                nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(needed), '\0');
  win32::WideCharToMultiByte(win32::CP_THREAD_ACP, 0, text.data(), length, result.data(), needed,
                             nullptr, nullptr);
  return result;
}

std::u16string ansiToWide(const std::string& text) {
  if (text.empty()) return {};
  // An explicit length keeps embedded zeros and leaves no terminator in the count.
  const int length = static_cast<int>(text.size());
  const int needed =
      win32::MultiByteToWideChar(win32::CP_THREAD_ACP, 0, text.data(), length, nullptr, 0);
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  win32::MultiByteToWideChar(win32::CP_THREAD_ACP, 0, text.data(), length, result.data(), needed);
  return result;
}

}  // namespace qel::detail
