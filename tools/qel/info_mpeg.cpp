// qel info for MPEG audio, bare or in RIFF WAVE/RMP3, behind an optional ID3v2 tag.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"
#include "info_id3.h"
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

// How far into a bare stream (behind its ID3v2 tag) the first frame is looked for: what other
// tools probe, so a large file without frames is refused after a few megabytes, not all of it.
constexpr std::uint64_t kProbeBytes = 5'000'000;

bool recogniseMpeg(const InfoInput& input, Json& record) {
  const auto bytes = input.bytes;
  const std::string container = containerName(bytes);
  // A RIFF file states its own sizes in 32 bits; a bare stream is searched within the probe
  // window and measured to the real end of the file, whatever its size.
  const std::uint64_t tag = container == "bare" ? id3v2Size(bytes) : 0;
  const std::uint64_t window = container == "bare"
                                   ? std::min<std::uint64_t>(bytes.size(), tag + kProbeBytes)
                                   : clampedSize(bytes);
  Mp3Body body;
  try {
    QELExceptionImpl::SilentMode quiet;
    body = Mp3Body(bytes.data(), static_cast<std::uint32_t>(window));
  } catch (const QELExceptionImpl& e) {
    // Frameless bytes are not ours. A WAVE of another format ("Invalid Wave/MP3 file") is left
    // to no other recogniser after this one, so its specific reason is the answer; a WAVE/RMP3
    // without good frames, a broken RIFF walk or ID3v2 tag is an error.
    if (container == "bare" && std::string(e.what()).ends_with("> - Invalid MP3 file"))
      return false;
    throw;
  }
  const bool trailingTag = bytes.size() >= 128 && startsWith(bytes, bytes.size() - 128, "TAG");
  // The library's size is of its window; a bare stream runs to the file's end (or its ID3v1 tag).
  std::uint64_t audioSize = body.size;
  if (container == "bare" && window < bytes.size()) {
    audioSize = bytes.size() - body.frameOffset - (trailingTag ? 128 : 0);
  }
  const std::span<const std::uint8_t> audio =
      bytes.subspan(body.frameOffset, static_cast<std::size_t>(audioSize));
  // The library's search takes any frame whose successor agrees; in bytes with no container and
  // no tag that is not enough to call them audio (executables hold such pairs).
  if (container == "bare" && tag == 0 && (hasForeignMagic(bytes) || !isConfirmedStream(audio))) {
    return false;
  }
  const MpegHeader& h = body.header;
  const MpegInfo& i = body.info;
  // Standard input has only the bytes read; a file can be read again in blocks.
  const MpegFile file{input.path, bytes};
  const MpegStreamTotals totals = measureMpegStream(
      bytes.first(body.frameOffset), audio, input.fast, input.path == "-" ? nullptr : &file);
  // An info frame's header need not state the stream's channel mode: the next frame's does.
  MpegHeader audioHeader = h;
  MpegInfo audioInfo = i;
  if (const std::uint64_t next = firstAudioFrame(audio); next != 0) {
    MpegHeader nextHeader;
    MpegInfo nextInfo;
    if (Mp3Body::parseHeader(audio.data() + next, nextHeader, nextInfo)) {
      audioHeader = nextHeader;
      audioInfo = nextInfo;
    }
  }
  record["container"] = container;
  record["firstFrame"] = body.frameOffset;
  record["audioSize"] = audioSize;
  record["frameHeader"] = hexBytes(body.frame, 4);
  record["version"] = versionName(h.version);
  record["layer"] = h.layer;
  record["bitRate"] = i.bitRate;
  record["bitRateMode"] = totals.variable ? "variable" : "constant";
  record["samplingFrequency"] = i.samplingFrequency;
  record["channelMode"] = channelModeName(audioHeader.channelMode);
  record["channels"] = audioInfo.channels;
  record["frameSize"] = i.frameSize;
  record["pcmBytesPerFrame"] = i.pcmBytesPerFrame;
  record["protection"] = h.protection != 0;
  record["padding"] = h.padding != 0;
  record["emphasis"] = emphasisName(h.emphasis);
  record["frames"] = totals.frames;
  record["duration"] = std::round(totals.duration * 1e6) / 1e6;
  record["averageBitRate"] = totals.averageBitRate;
  record["durationSource"] = totals.source;
  if (tag != 0) {
    Json fields = id3v2Fields(bytes);
    if (!fields.empty()) record["id3v2"] = std::move(fields);
  }
  if (trailingTag) {
    Json fields = id3v1Fields(bytes.last(128));
    if (!fields.empty()) record["id3v1"] = std::move(fields);
  }
  // The mode table has no MPEG rows: MPEG audio is described by its parameters alone. The
  // codec record repeats them for programs; people read them above.
  record["mode"] = nullptr;
  record["ov3Param"] = paramJson(mpegParam(h, audioInfo));
  return true;
}

const bool registered = registerInfoFormat(900, "MPEG audio", recogniseMpeg, {"mode", "ov3Param"});

}  // namespace
}  // namespace qel::tool
