// The tool's one output format: a record printed as "key: value" lines or as JSON.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>

namespace qel::tool {

using Json = nlohmann::ordered_json;

// Prints `record` as indented JSON when `json`, else as aligned "key: value" lines (nested
// objects indented, arrays of records as blocks separated by a blank line).
void emit(std::ostream& out, const Json& record, bool json);

// Text from files or names made safe for a terminal: control bytes (C0, DEL) as \xhh, C1
// controls as \u00hh, what is not UTF-8 as U+FFFD.
std::string terminalText(const std::string& text);

// "0x" and the value in lower-case hexadecimal.
std::string hex(std::uint64_t value);

// Parses a decimal or 0x-hexadecimal number; throws CLI::ValidationError-style text on failure.
std::int64_t parseNumber(const std::string& text);

}  // namespace qel::tool
