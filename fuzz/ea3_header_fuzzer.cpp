// Ea3::Header over arbitrary 96 bytes (shorter inputs are padded with zeros): the predicates, the
// lossless counts, getOv3Param, and setOv3Param of what was read, re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <qelutils/codec.h>
#include <qelutils/ea3.h>
#include <qelutils/exception.h>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool codecBytesOnly(std::size_t offset) {
  return offset == 3 || (offset >= 32 && offset < 36) || (offset >= 48 && offset < 52);
}

bool isAacCodec(std::uint8_t codecId) { return codecId == Ea3::Header::CODEC_AAC; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode quiet;
  Ea3::Header h;
  std::memset(h.data(), 0, sizeof(h));
  std::memcpy(h.data(), data, size < sizeof(h) ? size : sizeof(h));

  const bool verified = h.verify();
  check(!verified || h.canRead());
  check(h.isPlain() != h.isEncrypted());
  check(!h.canConvert() || h.canPlay());
  check(!h.canPlay() || h.canRead());
  (void)h.isSupportedORVEX();
  const std::int64_t suCount = h.getLosslessTotalSuCount();
  const std::int64_t samples = h.getLosslessTotalSamples();
  check((suCount < 0) == (samples < 0));
  check(samples >= -1 && samples <= std::int64_t{0xFFFFFFFF} * 4096 + 4095);  // selector 3: 4096

  Ov3::Param p;
  p.mode = -1;
  try {
    h.getOv3Param(p);
  } catch (const QELExceptionImpl& e) {
    check(e.code() == QelError::InvalidData || e.code() == QelError::InvalidMode);
    return 0;
  }
  check(h.getOv3Mode() == p.mode);

  Ea3::Header written = h;
  try {
    written.setOv3Param(p);
  } catch (const QELExceptionImpl& e) {
    check(e.code() == QelError::InvalidData || e.code() == QelError::InvalidMode);
    return 0;
  }
  for (std::size_t i = 0; i < sizeof(h); ++i) {
    if (!codecBytesOnly(i)) check(written.data()[i] == h.data()[i]);
  }
  check(written.verify() == verified);

  // What was written reads back; apart from AAC, whose band-replication types store a halved
  // frequency, it reads back as the same mode.
  Ov3::Param again;
  again.mode = -1;
  try {
    written.getOv3Param(again);
  } catch (const QELExceptionImpl&) {
    check(isAacCodec(h.codecId));
    return 0;
  }
  if (!isAacCodec(h.codecId)) {
    check(again.mode == p.mode);
    check(again.codecType == p.codecType);
  }
  return 0;
}
