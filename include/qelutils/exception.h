// The library's one exception type, its error codes, system error texts and per-thread data.
//
// Every failure inside the library is thrown as QELExceptionImpl; callers branch on code().
// A main constructor records its text as the thread's last message and logs it unless the
// thread is silent. Everything here is per thread: no call takes a lock.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <qelutils/export.h>

// The codes that QELExceptionImpl::code() returns.
namespace QelError {
// An operating-system or runtime call failed, or an object was used in a way it forbids.
inline constexpr std::int32_t System = 2;
// Memory could not be allocated.
inline constexpr std::int32_t NoMemory = 4;
// Malformed protected-file header; a null stream given to the stdio wrapper.
inline constexpr std::int32_t BadFileHeader = 9;
// Invalid codec identifier or mode number.
inline constexpr std::int32_t InvalidMode = 12;
// Invalid or unsupported audio data or header.
inline constexpr std::int32_t InvalidData = 14;
// A file could not be opened for reading and writing.
inline constexpr std::int32_t OpenReadWrite = 18;
// A read failed or returned fewer bytes than asked for.
inline constexpr std::int32_t Read = 19;
// A write failed.
inline constexpr std::int32_t Write = 20;
// A seek failed.
inline constexpr std::int32_t Seek = 21;
// A file could not be opened.
inline constexpr std::int32_t Open = 22;
// A file handle could not be closed.
inline constexpr std::int32_t Close = 23;
// Data shorter than its format needs; a position out of bounds.
inline constexpr std::int32_t ShortData = 28;
// Processor faults translated by QelSeToQelException.
inline constexpr std::int32_t AccessViolation = 32;
inline constexpr std::int32_t Misalignment = 33;
inline constexpr std::int32_t StackOverflow = 34;
inline constexpr std::int32_t IllegalInstruction = 35;
inline constexpr std::int32_t PrivilegedInstruction = 36;
inline constexpr std::int32_t DivideByZero = 37;
}  // namespace QelError

// The exception every part of the library throws: a code and its complete message text.
class QEL_API QELExceptionImpl : public std::exception {
 public:
  // Holds no data; while one is alive on a thread, that thread's exceptions are not logged.
  class QEL_API SilentMode {
   public:
    // Enters a silent scope on the calling thread.
    SilentMode();
    // A copy is one more silent scope of its own.
    SilentMode(const SilentMode&);
    // Assignment does nothing.
    SilentMode& operator=(const SilentMode&) { return *this; }
    // Leaves the silent scope.
    ~SilentMode();
  };

  // Code 0 and an empty text; touches neither the thread's data nor the log.
  QELExceptionImpl();
  // Copies code and text; touches neither the thread's data nor the log.
  QELExceptionImpl(const QELExceptionImpl& other);
  QELExceptionImpl& operator=(const QELExceptionImpl& other);
  // Builds "[prefix](0x<code>)[: <base name> : ]<<encoded line>> - <text>", records it as the
  // thread's last message and logs it unless the thread is silent.
  QELExceptionImpl(std::int32_t code, const char* prefix, const std::string& text, const char* file,
                   std::int32_t line);
  // The same for UTF-16 text, converted in the thread ANSI code page.
  QELExceptionImpl(std::int32_t code, const char* prefix, const std::u16string& text,
                   const char* file, std::int32_t line);
  ~QELExceptionImpl() override;

  // The error code.
  std::int32_t code() const noexcept { return code_; }
  // The whole message text.
  const char* what() const noexcept override { return message_.c_str(); }

  // The text of the last exception a main constructor made on the calling thread.
  static std::string getLastMessage();
  // `what` + ": [Win32] " + the system text of the thread's last error, read on entry.
  static std::string Win32ErrorString(const std::string& what);
  // The same for UTF-16 text.
  static std::u16string Win32ErrorString(const std::u16string& what);

 private:
  std::int32_t code_;
  std::string message_;
};

// Builds a QELExceptionImpl from a printf-style message, with an optional system error suffix.
class QEL_API QELExceptionFunctor {
 public:
  // `file` may be null; `win32Error` 0 means none.
  QELExceptionFunctor(const char* file, std::int32_t line, std::uint32_t win32Error);
  // Formats into 1024 bytes (cut to 1023), appends ": [Win32] 0x%x: %s" for the system error
  // when the text fits, and returns the exception for the caller to throw.
  QELExceptionImpl operator()(std::int32_t code, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

  const char* file;          // the source file named in the text, or null
  std::int32_t line;         // the source line named in the text
  std::uint32_t win32Error;  // the system error appended to the text, or 0
};

// The system text of an error code, or "API error: 0x%08x" when there is none.
class QEL_API LastErrorString {
 public:
  // For the calling thread's last error, read now.
  LastErrorString();
  // For a given code.
  explicit LastErrorString(std::uint32_t code);
  LastErrorString(const LastErrorString&) = delete;
  LastErrorString& operator=(const LastErrorString&) = delete;
  ~LastErrorString();

  // The code.
  std::uint32_t GetErrorCode() const { return code_; }
  // The code, where a number is wanted.
  operator std::uint32_t() const { return code_; }
  // The system text (with its CR LF) if there is one, else the fallback text.
  const char* GetErrorMessage() const { return buffer_ != nullptr ? buffer_ : fallback_; }
  // The text, where a string is wanted.
  operator const char*() const { return GetErrorMessage(); }

 private:
  char* buffer_;
  std::uint32_t code_;
  char fallback_[32];
};

// Per-thread data of the library.
namespace QelTls {
// One per thread, made on first use and destroyed when the thread ends.
struct Data {
  std::string lastMessage;        // text of the thread's last main-constructed exception
  std::uint32_t silentDepth = 0;  // SilentMode objects alive on the thread
  std::uint32_t traceDepth = 0;   // nesting of block traces on the thread
};
// The calling thread's data, created on first use; never absent.
// Throws std::bad_alloc when it cannot be made. Keeps the thread's last error.
QEL_API Data& getData();
}  // namespace QelTls

// While alive on a thread, processor faults on that thread throw QELExceptionImpl (codes 32-37,
// "structured exception"). Faults elsewhere go to the handlers that were there before.
// A fault is caught only in code built with GCC and -fnon-call-exceptions (elsewhere, and with
// Clang, it ends in std::terminate). For a stack overflow (code 34) the overflowing function
// must also be one the compiler cannot prove nothrow: mark every function of the recursion
// [[gnu::noipa]] (or call it through a function pointer or std::function), and catch outside
// the recursion. Without that, GCC at -O1 and above proves that a function touching only its
// own stack cannot throw and gives its caller no landing pad. A fault translated inside a
// handler of another signal puts back the thread's signal mask of construction first, so that
// signal is not left blocked. Translators nest and must be destroyed in reverse order: destroyed
// out of order, the last one destroyed puts back the first one's translator, and faults on the
// thread are still translated after both are gone.
class QEL_API QelSeToQelException {
 public:
  // A translator of processor faults: the exception code and the fault's details.
  using Translator = void (*)(unsigned int code, void* info);
  // Installs the library's translator for the calling thread.
  QelSeToQelException();
  // Puts the previous translator back.
  ~QelSeToQelException();
  QelSeToQelException(const QelSeToQelException&) = delete;
  // Copies the kept translator.
  QelSeToQelException& operator=(const QelSeToQelException& other);

 private:
  Translator previous_;
};
