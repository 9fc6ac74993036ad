// qel info for MPEG audio, bare or in RIFF WAVE/RMP3, behind an optional ID3v2 tag.
#include <cmath>
#include <cstring>
#include <string>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"
#include "mpeg_stream.h"

namespace qel::tool {
namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

std::string containerName(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 12 && startsWith(bytes, 0, "RIFF")) {
    if (startsWith(bytes, 8, "WAVE")) return "RIFF WAVE";
    if (startsWith(bytes, 8, "RMP3")) return "RIFF RMP3";
  }
  return "bare";
}

const char* versionName(std::int32_t version) {
  return version == 1 ? "MPEG-1" : version == 2 ? "MPEG-2" : "MPEG-2.5";
}

const char* channelModeName(std::int32_t mode) {
  static const char* const names[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
  return names[mode & 3];
}

const char* emphasisName(std::int32_t emphasis) {
  static const char* const names[4] = {"none", "50/15 us", "reserved", "CCITT J.17"};
  return names[emphasis & 3];
}

// MPEG audio in the codec model: the fields an MP3 header states, every other one zero.
Ov3::Param mpegParam(const MpegHeader& header, const MpegInfo& info) {
  Ov3::Param p;
  p.codecType = QEL_CODEC_MP3;
  p.channels = static_cast<std::uint32_t>(info.channels);
  p.bitRate = static_cast<std::uint32_t>(info.bitRate);
  p.samplingFrequency = static_cast<std::uint32_t>(info.samplingFrequency);
  p.emphasis = header.emphasis == 1 || header.emphasis == 3;
  return p;
}

bool recogniseMpeg(const InfoInput& input, Json& record) {
  const auto bytes = input.bytes;
  const std::string container = containerName(bytes);
  // The reader takes 32-bit sizes; the first frame is near the start in any case.
  const std::uint32_t size = clampedSize(bytes);
  Mp3Body body;
  try {
    QELExceptionImpl::SilentMode quiet;
    body = Mp3Body(bytes.data(), size);
  } catch (const QELExceptionImpl& e) {
    // Frameless bytes are not ours. A WAVE of another format ("Invalid Wave/MP3 file") is left
    // to no other recogniser after this one, so its specific reason is the answer; a WAVE/RMP3
    // without good frames, a broken RIFF walk or ID3v2 tag is an error.
    if (container == "bare" && std::string(e.what()).ends_with("> - Invalid MP3 file"))
      return false;
    throw;
  }
  const std::span<const std::uint8_t> audio = bytes.subspan(body.frameOffset, body.size);
  // The library's search takes any frame whose successor agrees; in bytes with no container and
  // no tag that is not enough to call them audio (executables hold such pairs).
  if (container == "bare" && !startsWith(bytes, 0, "ID3") && !isConfirmedStream(audio)) {
    return false;
  }
  const MpegHeader& h = body.header;
  const MpegInfo& i = body.info;
  const MpegStreamTotals totals = measureMpegStream(bytes.first(body.frameOffset), audio);
  record["container"] = container;
  record["firstFrame"] = body.frameOffset;
  record["audioSize"] = body.size;
  record["frameHeader"] = hexBytes(body.frame, 4);
  record["version"] = versionName(h.version);
  record["layer"] = h.layer;
  record["bitRate"] = i.bitRate;
  record["samplingFrequency"] = i.samplingFrequency;
  record["channelMode"] = channelModeName(h.channelMode);
  record["channels"] = i.channels;
  record["frameSize"] = i.frameSize;
  record["pcmBytesPerFrame"] = i.pcmBytesPerFrame;
  record["protection"] = h.protection != 0;
  record["padding"] = h.padding != 0;
  record["emphasis"] = emphasisName(h.emphasis);
  record["frames"] = totals.frames;
  record["duration"] = std::round(totals.duration * 1e6) / 1e6;
  record["averageBitRate"] = totals.averageBitRate;
  record["durationSource"] = totals.source;
  // The mode table has no MPEG rows: MPEG audio is described by its parameters alone. The
  // codec record repeats them for programs; people read them above.
  record["mode"] = nullptr;
  record["ov3Param"] = paramJson(mpegParam(h, i));
  return true;
}

const bool registered = registerInfoFormat(900, "MPEG audio", recogniseMpeg, {"mode", "ov3Param"});

}  // namespace
}  // namespace qel::tool
