#include "src/foundation/throw.h"

namespace qel::detail {

void qelThrow(std::int32_t code, const std::string& text, std::int32_t line) {
  throw QELExceptionImpl(code, nullptr, text, nullptr, line);
}

void qelThrowWin32(std::int32_t code, const std::string& what, std::int32_t line) {
  // Read the error before anything else can change it.
  std::string text = QELExceptionImpl::Win32ErrorString(what);
  throw QELExceptionImpl(code, nullptr, text, nullptr, line);
}

}  // namespace qel::detail
