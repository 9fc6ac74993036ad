// The text of ID3 tags as `qel info` shows it: ID3v2 (2.2, 2.3, 2.4) and ID3v1/v1.1.
#pragma once

#include <cstdint>
#include <span>

#include "output.h"

namespace qel::tool {

// The total size of the ID3v2 tag at the start of `bytes` (header, body and footer), or 0 when
// none starts there.
std::uint64_t id3v2Size(std::span<const std::uint8_t> bytes);

// The fields of the ID3v2 tag at the start of `bytes` as UTF-8 texts: version, title, artist,
// album, track, year, genre, comment and pictures (type, MIME type and size, never their bytes).
// A tag that breaks off gives what was read up to there; an empty object when no tag starts there.
Json id3v2Fields(std::span<const std::uint8_t> bytes);

// The fields of a 128-byte ID3v1 tag ("TAG" first), or an empty object when `tag` is not one.
Json id3v1Fields(std::span<const std::uint8_t> tag);

}  // namespace qel::tool
