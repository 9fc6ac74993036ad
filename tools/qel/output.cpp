#include "output.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace qel::tool {

// Control bytes from file names or file contents are shown as \xHH, so a terminal never acts
// on them (C1 controls as \u00HH); bytes that are not UTF-8 become U+FFFD.
std::string terminalText(const std::string& text) {
  // Most texts are printable ASCII and print as they are.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return text;
  }
  // The JSON writer replaces what is not UTF-8; reading its output back gives the text.
  const std::string plain =
      Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
          .get<std::string>();
  std::string shown;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto byte = static_cast<unsigned char>(plain[i]);
    // C1 controls (U+0080 to U+009F) act on some terminals as their escape sequences do.
    if (byte == 0xC2 && i + 1 < plain.size() && static_cast<unsigned char>(plain[i + 1]) < 0xA0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(plain[++i]));
      shown += escaped;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += plain[i];
    }
  }
  return shown;
}

namespace {

std::string scalar(const Json& value) {
  if (!value.is_string()) return value.dump();
  return terminalText(value.get_ref<const std::string&>());
}

void emitText(std::ostream& out, const Json& record, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (record.is_array()) {
    bool first = true;
    for (const Json& item : record) {
      if (!first) out << "\n";
      first = false;
      emitText(out, item, indent);
    }
    return;
  }
  if (!record.is_object()) {
    out << pad << scalar(record) << "\n";
    return;
  }
  std::size_t width = 0;
  for (const auto& [key, value] : record.items()) width = std::max(width, key.size());
  for (const auto& [key, value] : record.items()) {
    if (value.is_object() || (value.is_array() && !value.empty() && value.front().is_object())) {
      out << pad << key << ":\n";
      emitText(out, value, indent + 2);
    } else if (value.is_array()) {
      out << pad << key << ":" << std::string(width - key.size() + 1, ' ');
      for (std::size_t i = 0; i < value.size(); ++i) out << (i ? " " : "") << scalar(value[i]);
      out << "\n";
    } else {
      out << pad << key << ":" << std::string(width - key.size() + 1, ' ') << scalar(value) << "\n";
    }
  }
}

}  // namespace

void emit(std::ostream& out, const Json& record, bool json) {
  if (json) {
    // Names that are not UTF-8 get U+FFFD in place of their bad bytes; the rest stays valid.
    out << record.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    emitText(out, record, 0);
  }
}

std::string hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::int64_t parseNumber(const std::string& text) {
  // Decimal (with an optional minus) or 0x and hexadecimal digits; no sign after 0x, no space.
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (isHex ? 2 : 0);
  const char* last = text.data() + text.size();
  if (isHex && !std::isxdigit(static_cast<unsigned char>(*first))) {
    throw std::invalid_argument("not a number: " + text);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, isHex ? 16 : 10);
  if (text.empty() || error != std::errc() || end != last) {
    throw std::invalid_argument("not a number: " + text);
  }
  return value;
}

}  // namespace qel::tool
