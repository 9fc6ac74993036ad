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

  // The counted forms read exactly their length (no terminator after it here), and the buffer
  // forms give the same as the string forms, into a buffer of exactly that size or a roomy one.
  auto counted = std::make_unique<char[]>(size);
  std::memcpy(counted.get(), data, size);
  const std::u16string fromCounted = QelUtf8::utf8towcs(counted.get(), size);
  if (fromCounted != units) std::abort();
  auto exact16 = std::make_unique<char16_t[]>(units.size());
  if (QelUtf8::utf8towcs(counted.get(), size, exact16.get(), units.size()) != units.size() ||
      std::u16string(exact16.get(), units.size()) != units) {
    std::abort();
  }
  auto roomy16 = std::make_unique<char16_t[]>(size);
  if (QelUtf8::utf8towcs(counted.get(), size, roomy16.get(), size) != units.size()) std::abort();
  auto countedWide = std::make_unique<char16_t[]>(count);
  std::memcpy(countedWide.get(), data, count * 2);
  if (QelUtf8::wcstoutf8(countedWide.get(), count) != encoded) std::abort();
  auto exact8 = std::make_unique<char[]>(encoded.size());
  if (QelUtf8::wcstoutf8(countedWide.get(), count, exact8.get(), encoded.size()) !=
          encoded.size() ||
      std::string(exact8.get(), encoded.size()) != encoded) {
    std::abort();
  }
  auto roomy8 = std::make_unique<char[]>(count * 3);
  if (QelUtf8::wcstoutf8(countedWide.get(), count, roomy8.get(), count * 3) != encoded.size()) {
    std::abort();
  }
  return 0;
}
