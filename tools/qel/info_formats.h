// The formats `qel info` recognises: each header family registers a recogniser in its own file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "output.h"

namespace qel::tool {

// What a recogniser sees: the file's path and its whole content.
struct InfoInput {
  std::string path;
  std::span<const std::uint8_t> bytes;
  bool fast = false;  // estimate what only a walk of the whole file would measure
};

// The size to give a parser that takes 32 bits: the whole size, or 4 GiB - 1 for a larger file
// (the parsers read headers at the start).
std::uint32_t clampedSize(std::span<const std::uint8_t> bytes);

// Fills `record` and returns true when the bytes are this format; returns false when they are
// not; throws QELExceptionImpl when they are this format but broken.
using Recogniser = std::function<bool(const InfoInput& input, Json& record)>;

// Adds a recogniser; lower `order` is tried first (more specific formats go first). The keys in
// `jsonOnly` are left out of the text form (records that mean nothing to a reader there).
bool registerInfoFormat(int order, std::string name, Recogniser recogniser,
                        std::vector<std::string> jsonOnly = {});

// Tries the recognisers in order; the record gets "file" and "format" first. Throws
// QELExceptionImpl code 14 "not a recognised audio header" when none matches.
Json describeFile(const InfoInput& input);

// A record of describeFile as the text form shows it: without its format's JSON-only keys.
Json textRecord(const Json& record);

}  // namespace qel::tool
