// The three-byte OV3 and OVX codec-info fields that the EA3 and OVP headers share (bytes 1-3 of
// the OVP audio header, bytes 33-35 of the EA3 header), read into and written from a record.
#pragma once

#include <cstdint>

#include <qelutils/codec.h>

namespace qel::detail {

// Fills `p` with the table record of the OV3 frame length in `info`, then its emphasis and
// joint-stereo flags. Throws code 14 "OVP/OV3: invalid frameLength: %d" (before `p` changes)
// or "OVP/OV3: invalid sampling-frequency: %d" (`p` already holds the table record), each
// followed by `lineEnd`.
void readOv3CodecInfo(const std::uint8_t* info, Ov3::Param& p, const char* lineEnd);
// The record of the OVX codec-info word in info[1..2]. Throws code 12 from Ov3::getParam.
Ov3::Param readOvxCodecInfo(const std::uint8_t* info);
// Writes the OV3 codec info of `p`: joint stereo when channelMode is 1, its emphasis,
// sampling-frequency code 1 and the frame length suSize / 8.
void writeOv3CodecInfo(std::uint8_t* out, const Ov3::Param& p);

}  // namespace qel::detail
