// The boxes of an MP4 file in memory, as `qel info` reads them: one walk over the box headers,
// 64-bit sizes included (size 1 and a largesize; size 0: to the end of the parent or file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output.h"

namespace qel::tool {

// One box: where its content starts and how long it is (the content may run past the end of
// the bytes present; readers clip it). The walk is the library's: the first box of each type
// along a path, a box whose size is below 8 (and not 0 or 1) ending it.
struct Mp4Box {
  std::uint64_t content = 0;
  std::uint64_t size = 0;
  bool wide = false;  // stated with size 1 or 0
};

// The content identifier computed as the library computes it, and the facts behind it.
struct Mp4Identifier {
  unsigned char id[20] = {};
  bool stored = false;
  std::uint64_t mdatSize = 0;
  std::uint64_t hashedOffset = 0;  // from the start of mdat's content
  std::uint64_t hashedBytes = 0;   // may be fewer than the window when the file is cut
  bool wideBoxes = false;          // a box on the walk had a 64-bit or to-the-end size
};

// Throws QELExceptionImpl code 14 "cannot find X box" as the library does.
Mp4Identifier mp4Identifier(std::span<const std::uint8_t> file, const std::string& name);

// Duration, codec, rate, channels and bit rate of each audio track (mvhd, mdhd, stsd, esds,
// stsz); a fragmented file adds its fragments' sample durations and sizes.
Json mp4AudioFacts(std::span<const std::uint8_t> file);

}  // namespace qel::tool
