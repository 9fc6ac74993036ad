#include <qelutils/mpeg.h>

#include "src/foundation/throw.h"

Mp3Body::Mp3Body() : frame(nullptr), frameOffset(0), size(0) {}

Mp3Body::Mp3Body(const void* data, std::uint32_t size) : Mp3Body() { parseBody(data, size); }

void Mp3Body::parseBody(const void* /*data*/, std::uint32_t /*size*/) {
  qel::detail::qelThrow(QelError::InvalidData, "Invalid MP3 file");
}

bool Mp3Body::seekHeader(std::uint32_t /*start*/, std::uint32_t& /*found*/) { return false; }

bool Mp3Body::parseHeader(const std::uint8_t* /*octets*/, MpegHeader& /*header*/,
                          MpegInfo& /*info*/) {
  return false;
}

void Mp3Body::getMpegInfo(const MpegHeader& /*header*/, MpegInfo& /*info*/) {
  qel::detail::qelThrow(QelError::InvalidData, "Invalid MP3 file");
}
