/*
 * Converts bytes to hexadecimal text and back, high digit first.
 */
#include "header_output.h"

#include <cctype>

namespace qel::tool {

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool parseHexBytes(const std::string& text, std::size_t count, std::string_view separators,
                   std::vector<std::uint8_t>& out) {
  std::string digits;
  for (const char c : text) {
    // isxdigit is undefined for negative values other than EOF, which a plain char can hold.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (separators.find(c) == std::string_view::npos) {
      return false;
    }
  }
  // Separators are already dropped, so they may even split a pair: with "-" allowed and a count of
  // 2, "0-220" leaves 0220 and gives the bytes 2 and 32.
  if (digits.size() != 2 * count) return false;
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace qel::tool
