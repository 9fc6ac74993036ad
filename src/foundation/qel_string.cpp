// The hexadecimal stream form of QelString.
#include <istream>
#include <ostream>
#include <string>

#include <qelutils/text.h>

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case, or -1.
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const QelString& bytes) {
  // The digits are written directly, so no width, adjustment or case flag of the caller's can
  // turn a byte into anything but two lower-case digits.
  std::string digits(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    digits[2 * i] = kDigits[bytes[i] >> 4];
    digits[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out.fill('0');
  out.width(0);
  out.write(digits.data(), static_cast<std::streamsize>(digits.size()));
  out.setf(std::ios_base::dec, std::ios_base::basefield);
  return out;
}

std::istream& operator>>(std::istream& in, QelString& bytes) {
  std::string digits;
  // Looks at each character before taking it, so the first non-digit stays in the stream.
  while (in.good()) {
    const int c = in.peek();
    if (c == std::istream::traits_type::eof() || hexValue(c) < 0) break;
    digits.push_back(static_cast<char>(c));
    in.ignore();
  }
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  bytes.resize(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] =
        static_cast<unsigned char>((hexValue(digits[2 * i]) << 4) | hexValue(digits[2 * i + 1]));
  }
  return in;
}
