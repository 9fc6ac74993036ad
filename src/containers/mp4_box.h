// The box walk and the content identifier behind the exported MP4 functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <qelutils/mp4.h>

namespace qel::detail {

// The content-identifier block: its length, and whether 90 bytes are one.
inline constexpr std::uint32_t kMp4ContentIdBlockSize = 90;
bool isMp4ContentIdBlock(const unsigned char* block);

// mp4SeekBox over a list of `count` matchers.
std::uint32_t mp4SeekPath(std::FILE* stream, std::int64_t limit, Mp4BoxMatcher* const* matchers,
                          std::size_t count);

// The content identifier of the MP4 file open on `stream`; `path` names it in messages.
// Returns true when it was stored in the file, false when it was computed.
bool mp4ContentIdOf(std::FILE* stream, const std::string& path, unsigned char cid[20]);

}  // namespace qel::detail
