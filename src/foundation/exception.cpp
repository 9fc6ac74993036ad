/*
 * Turns an error code, text and source position into one message, which the exception carries, the
 * thread's data remembers and the log receives. The functor formats printf-style text and adds the
 * Win32 error it was given; the constructor then calls buildMessage, stores the result as
 * lastMessage and logs it unless silentDepth is nonzero. Copying an exception repeats neither the
 * recording nor the logging. LastErrorString supplies the system's text for Win32 codes.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <qelutils/exception.h>
#include <qelutils/log.h>
#include <qelutils/win32.h>

#include "src/foundation/text_convert.h"

namespace {

// The encoded line is line * kLineFactor + kLineOffset, the same for every message.
constexpr std::int32_t kLineFactor = 13;
constexpr std::int32_t kLineOffset = 7;

// Returns a pointer into `path`, just after its last slash of either kind: "src/a\b.cpp" gives
// "b.cpp". `path` must not be null, which buildMessage checks first.
const char* baseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

std::string buildMessage(std::int32_t code, const char* prefix, const std::string& text,
                         const char* file, std::int32_t line) {
  char head[64];
  std::snprintf(head, sizeof head, "(0x%x)", static_cast<unsigned>(code));
  std::string message = prefix != nullptr ? prefix : "";
  message += head;
  if (file != nullptr) {
    message += ": ";
    message += baseName(file);
    message += " : ";
  }
  // Widened first, since a large line times 13 would overflow 32 bits.
  const long long encoded = static_cast<long long>(line) * kLineFactor + kLineOffset;
  message += "<" + std::to_string(encoded) + "> - ";
  message += text;
  return message;
}

}  // namespace

QELExceptionImpl::QELExceptionImpl() : code_(0) {}

QELExceptionImpl::QELExceptionImpl(const QELExceptionImpl& other) = default;

QELExceptionImpl& QELExceptionImpl::operator=(const QELExceptionImpl& other) = default;

QELExceptionImpl::QELExceptionImpl(std::int32_t code, const char* prefix, const std::string& text,
                                   const char* file, std::int32_t line)
    : code_(code), message_(buildMessage(code, prefix, text, file, line)) {
  QelTls::Data& data = QelTls::getData();
  // Recorded even in silent mode. It precedes the logging, whose own failure may replace it.
  data.lastMessage = message_;
  if (data.silentDepth == 0) qellog("QELException: %s", message_.c_str());
}

QELExceptionImpl::QELExceptionImpl(std::int32_t code, const char* prefix,
                                   const std::u16string& text, const char* file, std::int32_t line)
    : QELExceptionImpl(code, prefix, qel::detail::wideToAnsi(text), file, line) {}

QELExceptionImpl::~QELExceptionImpl() = default;

std::string QELExceptionImpl::getLastMessage() { return QelTls::getData().lastMessage; }

std::string QELExceptionImpl::Win32ErrorString(const std::string& what) {
  const LastErrorString error(win32::GetLastError());
  return what + ": [Win32] " + error.GetErrorMessage();
}

std::u16string QELExceptionImpl::Win32ErrorString(const std::u16string& what) {
  const LastErrorString error(win32::GetLastError());
  return what + u": [Win32] " + qel::detail::ansiToWide(error.GetErrorMessage());
}

QELExceptionImpl::SilentMode::SilentMode() { ++QelTls::getData().silentDepth; }

// A copy counts too, because its destructor also decrements; otherwise the depth would fall below
// the number of live objects.
QELExceptionImpl::SilentMode::SilentMode(const SilentMode&) { ++QelTls::getData().silentDepth; }

QELExceptionImpl::SilentMode::~SilentMode() { --QelTls::getData().silentDepth; }

QELExceptionFunctor::QELExceptionFunctor(const char* file_, std::int32_t line_,
                                         std::uint32_t win32Error_)
    : file(file_), line(line_), win32Error(win32Error_) {}

QELExceptionImpl QELExceptionFunctor::operator()(std::int32_t code, const char* format, ...) const {
  constexpr int kSize = 1024;
  char buffer[kSize];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kSize, format, args);
  va_end(args);
  // vsnprintf reports the length the text would have had: append only when it fitted.
  if (n >= 0 && n < kSize && win32Error != 0) {
    const LastErrorString error(win32Error);
    // Starts at the terminator and is cut to the space left: n = 1000 leaves 24 bytes, terminator
    // included.
    std::snprintf(buffer + n, static_cast<std::size_t>(kSize - n), ": [Win32] 0x%x: %s", win32Error,
                  error.GetErrorMessage());
  }
  buffer[kSize - 1] = '\0';
  return QELExceptionImpl(code, nullptr, buffer, file, line);
}

LastErrorString::LastErrorString() : LastErrorString(win32::GetLastError()) {}

LastErrorString::LastErrorString(std::uint32_t code) : buffer_(nullptr), code_(code) {
  // Prepared before the lookup, so a failed lookup still leaves a text: code 5 gives "API error:
  // 0x00000005".
  std::snprintf(fallback_, sizeof fallback_, "API error: 0x%08x", code);
  char* text = nullptr;
  const win32::DWORD flags = win32::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                             win32::FORMAT_MESSAGE_IGNORE_INSERTS |
                             win32::FORMAT_MESSAGE_FROM_SYSTEM;
  // The lookup may itself change the last error, so the caller's value is put back afterwards.
  const win32::DWORD saved = win32::GetLastError();
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of its own buffer in `text`,
  // hence the cast; the destructor frees that buffer.
  if (win32::FormatMessageA(flags, nullptr, code, win32::LANG_NEUTRAL_DEFAULT,
                            reinterpret_cast<char*>(&text), 0, nullptr) != 0) {
    buffer_ = text;
  }
  win32::SetLastError(saved);
}

LastErrorString::~LastErrorString() { win32::LocalFree(buffer_); }

QelTls::Data& QelTls::getData() {
  thread_local std::unique_ptr<Data> data;
  if (!data) data = std::make_unique<Data>();
  return *data;
}
