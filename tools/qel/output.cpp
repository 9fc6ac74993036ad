#include "output.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace qel::tool {
namespace {

std::string scalar(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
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
    out << record.dump(2) << "\n";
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
  std::size_t used = 0;
  std::int64_t value = 0;
  try {
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = std::stoll(isHex ? text.substr(2) : text, &used, isHex ? 16 : 10);
    if (isHex) used += 2;
  } catch (const std::exception&) {
    throw std::invalid_argument("not a number: " + text);
  }
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return value;
}

}  // namespace qel::tool
