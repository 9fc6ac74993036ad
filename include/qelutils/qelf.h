// The QELF protected-file header: parsing it, building it, and the sizes and durations that
// follow from it.
//
// A QELF file is an outer SEQUENCE header (written by the caller), the 72-octet header of
// createQelOv3Header, the 16-octet MAC-and-data prefix and the content data. The content
// identifier (cid) and the MAC are opaque octets. No shared state; any thread may call.
#pragma once

#include <cstdint>

#include <qelutils/codec.h>
#include <qelutils/export.h>

// What parseQelFile reads from a header; all zero before parsing starts. The codec type, the
// content size and the SU size sit where QelFileParam has them.
struct QelHeaderInfo {
  std::uint32_t version;      // 1002 or 1003
  std::uint8_t cid[20];       // content identifier, opaque
  std::uint32_t algoType;     // second octet of the algorithm identifier
  std::uint32_t blockSize;    // block size
  std::uint32_t contType;     // content type: 1 OV3, 2 MP3, 3 OVX, 4 LPCM
  std::uint32_t contentSize;  // size of the audio data in octets
  // OV3, OVX, LPCM: mode, channelMode, bitRate, suSize, emphasis (low octet), channels.
  // MP3: MPEG version, layer, channels, bitRate, samplingFrequency, the 4 header octets.
  std::uint32_t codecInfo[6];
  std::uint32_t dataOffset;  // first content-data octet, from the start of the parsed buffer
  std::uint32_t dataLength;  // length of the content data (all bits set: indefinite)
  std::uint32_t macOffset;   // first MAC octet
  std::uint8_t mac[8];       // MAC, opaque
  std::uint32_t dataEnd;     // dataOffset + dataLength, 32-bit arithmetic
  std::uint32_t cidOffset;   // first cid octet
};
static_assert(sizeof(QelHeaderInfo) == 92);
static_assert(sizeof(QelHeaderInfo) == sizeof(QelFileParam));

// Parses the header at the start of `data` into `info`; nothing past the content-data length
// is read. Throws code 9 ("QELF: ..."), 14 (BER parse error, invalid MP3 header), 28 (the
// buffer ends inside the header) or 12 (a mode the codec model refuses); `info` is then partial.
QEL_API void parseQelFile(const void* data, std::uint32_t size, QelHeaderInfo& info);
// Parses the header in the first 256 octets of the file at `path` (opened for reading, shared
// for reading and writing). Throws as the memory form, and the file errors of readFromFile.
QEL_API void parseQelFile(const char16_t* path, QelHeaderInfo& info);

// Writes the 72-octet header for an OV3, OVX or LPCM `mode` to `out`; `cid` points to 20
// octets. Throws code 12 for a mode the codec model refuses.
QEL_API void createQelOv3Header(std::uint32_t mode, std::int32_t channelMode,
                                std::uint32_t contentSize, bool emphasis, const unsigned char* cid,
                                unsigned char* out);
// The size of the header createQelOv3Header writes: 72.
QEL_API std::uint32_t qelOv3HeaderSize();
// Rewrites the version of a header built by createQelOv3Header; throws code 2 "setting bad
// QELF version" for a version other than 1002 or 1003, leaving the header unchanged.
QEL_API void setQelfVersion(unsigned char* header, std::uint32_t version);
// Writes the 16-octet prefix: the 8 MAC octets at `mac`, then the content-data header for
// `dataLength` octets in four length octets. Returns 16.
QEL_API std::uint32_t setQelMacAndDataPrefix(unsigned char* out, const unsigned char* mac,
                                             std::uint32_t dataLength);

// The encoded size of `pcmSize` octets of PCM in `mode` (whole SUs), and that size with 16
// octets for each started block of the header's block size. Throws code 12 for a refused mode,
// code 2 when a size does not fit 32 bits or the mode has no SU sizes.
QEL_API void calcOv3SizeForPcm(std::uint32_t mode, std::uint32_t pcmSize, std::uint32_t& ov3Size,
                               std::uint32_t& storedSize);
// The play time in 100-nanosecond units from the codec type, content size and SU size; false
// (and 0 stored) for a null pointer, a zero size, a content shorter than one SU of OV3 or OVX,
// or another codec type.
QEL_API bool calcQelOv3Duration(const QelFileParam& param, std::int64_t* duration);
// The number of SUs in the content (the first SU of OV3 and OVX not counted); false (and 0
// stored) for a null pointer, a zero SU size, or OV3 or OVX content shorter than one SU.
QEL_API bool calcQelOv3TotalSu(const QelFileParam& param, std::uint32_t* totalSu);
