// Helpers of the facade's operations.
#pragma once

#include <string>

#include <qelutils/win32.h>

#include "src/foundation/text_convert.h"

namespace qel::detail {

// A system string freed when it goes.
class Bstr {
 public:
  explicit Bstr(win32::BSTR text) : text_(text) {}
  ~Bstr();
  Bstr(Bstr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  win32::BSTR get() const { return text_; }
  // Frees the string now.
  void reset();

 private:
  win32::BSTR text_;
};

// The full path of a file argument as a system string; throws code 2 ("GetFullPathNameW(%s)"
// with the system's error, or SysAllocString's).
Bstr fullPathOf(const win32::WCHAR* path);

// A mode or mapping name copied unchanged into a system string (null stays null); throws
// std::bad_alloc without memory.
Bstr copyString(const win32::WCHAR* text);

// Whether the facade uses the broker.
bool brokerEnabled();

// A narrow argument in UTF-16 (thread ANSI code page): in the frame up to 127 characters, on
// the heap beyond. Null stays null. Throws std::bad_alloc without memory.
class WideArg {
 public:
  explicit WideArg(const char* text);
  WideArg(const WideArg&) = delete;
  WideArg& operator=(const WideArg&) = delete;
  const win32::WCHAR* get() const { return text_; }
  win32::WCHAR* mutableGet() { return text_; }
  // True when the text did not fit in the frame's buffer.
  bool onHeap() const { return text_ != nullptr && text_ != inFrame_; }

 private:
  win32::WCHAR inFrame_[128];
  std::u16string heap_;
  win32::WCHAR* text_ = nullptr;
};

}  // namespace qel::detail
