// UTF-8 decoding of outside bytes, and the round trips that must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <qelutils/text.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size terminated copy, so a read past the terminator is caught.
  auto text = std::make_unique<char[]>(size + 1);
  std::memcpy(text.get(), data, size);
  text[size] = 0;
  const std::size_t bytes = std::strlen(text.get());

  const std::u16string units = QelUtf8::utf8towcs(text.get());
  const std::uint32_t length = QelUtf8::utf8len(text.get());
  if (length > bytes || units.size() > length) std::abort();

  // The same bytes as UTF-16 units: encoding then decoding gives them back.
  const std::size_t count = size / 2;
  auto wide = std::make_unique<char16_t[]>(count + 1);
  std::memcpy(wide.get(), data, count * 2);
  wide[count] = 0;
  const std::u16string original(wide.get());
  const std::string encoded = QelUtf8::wcstoutf8(wide.get());
  if (QelUtf8::utf8len(encoded) != encoded.size()) std::abort();
  if (QelUtf8::utf8towcs(encoded) != original) std::abort();
  return 0;
}
