// Looking into WMA files and Pxa card-format codec fields held in memory. Nothing here throws.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

// Locates the data object of a WMA file in `data` (`size` bytes): on success `payload` points
// at the data object (its identifier and size included) and `payloadSize` is its stated size.
// False for a RIFF file, a block too short, or sizes that do not fit; `payloadSize` may then
// already hold the data object's stated size.
QEL_API bool parseWmaFile(const void* data, std::uint32_t size, const void*& payload,
                          std::uint32_t& payloadSize);

// The Pxa storage-card audio format's codec fields.
namespace PxaFormatUtil {
// The OV3 mode 0-7 of a track-information record (at least 80 bytes), or -1.
QEL_API std::int32_t trkinfToMode(const void* trkinf, std::uint32_t size);
// The mode of a 4-byte codec-information field (OV3 or OVX), or -1 when it names none.
QEL_API std::int32_t codecInfoToMode(const void* codecInfo, std::uint32_t size);
}  // namespace PxaFormatUtil
