#include "src/foundation/throw.h"

namespace qel::detail {

void qelThrow(std::int32_t code, const std::string& text, std::source_location site) {
  throw QELExceptionImpl(code, nullptr, text, nullptr, static_cast<std::int32_t>(site.line()));
}

void qelThrowWin32(std::int32_t code, const std::string& what, std::source_location site) {
  // Read the error before anything else can change it.
  std::string text = QELExceptionImpl::Win32ErrorString(what);
  throw QELExceptionImpl(code, nullptr, text, nullptr, static_cast<std::int32_t>(site.line()));
}

}  // namespace qel::detail
