// Reading the start of a RIFF WAVE file that carries OV3 audio ("wave-ov3").
#pragma once

#include <cstdint>

#include <qelutils/codec.h>
#include <qelutils/export.h>

namespace Ov3 {
// Parses the RIFF header, the "fmt " chunk and the "data" chunk header at the start of `data`
// (`size` bytes available) and fills every field of `out`: the OV3 mode and its codec fields,
// the file's joint-stereo flag, where the audio begins and the data chunk's stated size (not
// compared with `size`). Throws code 28 "wave-ov3: short data" when a header does not fit and
// code 14 for any other layout, format or mode it does not support; `out` may then be partly
// written.
QEL_API void parseHeader(const void* data, std::uint32_t size, WaveOv3Info& out);
}  // namespace Ov3
