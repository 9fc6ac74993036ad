/*
 * Translates a COM result into the error form a caller reads: a Win32 code, an errno value or
 * text. Both number functions let zero through, unpack a Win32-facility result they can represent
 * and store it as the thread's error, and throw for the rest with the text from comResultText.
 */
#include "src/system/broker_result.h"

#include <cerrno>
#include <cstdio>

#include "src/foundation/throw.h"

namespace qel::detail {

std::string comResultText(win32::HRESULT result) {
  char* text = nullptr;
  const win32::DWORD length = win32::FormatMessageA(
      win32::FORMAT_MESSAGE_ALLOCATE_BUFFER | win32::FORMAT_MESSAGE_FROM_SYSTEM |
          win32::FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<win32::DWORD>(result), win32::LANG_NEUTRAL_DEFAULT,
      reinterpret_cast<char*>(&text), 0, nullptr);
  if (length != 0 && text != nullptr) {
    // The system allocated this buffer, so it is copied by length and then released with
    // LocalFree.
    std::string message(text, length);
    win32::LocalFree(text);
    if (message.ends_with("\r\n")) message.resize(message.size() - 2);
    return message;
  }
  char fallback[64];
  const auto value = static_cast<win32::DWORD>(result);
  if (value > 0x80040200u && value <= 0x8004FFFFu) {
    std::snprintf(fallback, sizeof fallback, "IDispatch error #%d",
                  static_cast<int>(value - 0x80040200u));
  } else {
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%0lX",
                  static_cast<unsigned long>(value));
  }
  return fallback;
}

win32::DWORD win32CodeOf(win32::HRESULT result) {
  if (result == 0) return 0;
  if (win32::HRESULT_FACILITY(result) == win32::FACILITY_WIN32) {
    // For example, 0x80070005 gives 5.
    const win32::DWORD code = win32::HRESULT_CODE(result);
    win32::SetLastError(code);
    return code;
  }
  qelThrow(2, comResultText(result));
}

int errnoOf(win32::HRESULT result) {
  if (result == 0) return 0;
  if (win32::HRESULT_FACILITY(result) == win32::FACILITY_WIN32 &&
      win32::HRESULT_CODE(result) >= 0x400) {
    // For example, 0x80070402 has the low bits 0x402 and gives 2.
    const int number = static_cast<int>(win32::HRESULT_CODE(result) - 0x400);
    errno = number;
    return number;
  }
  qelThrow(2, comResultText(result));
}

}  // namespace qel::detail
