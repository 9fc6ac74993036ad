// parseQelFile over arbitrary bytes; a header it accepts is built again from its fields and
// must parse to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/qelf.h>

namespace {

// Takes a header through a full round trip: parse, check the offsets and copied fields against the
// input, derive duration and unit count, then rebuild the header in a local buffer and parse that.
// A failed check aborts the process, while a refusal by the first parse is a normal end.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode quiet;
  const auto n = static_cast<std::uint32_t>(size);
  QelHeaderInfo info;
  try {
    parseQelFile(data, n, info);
  } catch (const QELExceptionImpl&) {
    return 0;
  }
  // The ranges are checked first because the two comparisons below read the input at these
  // offsets.
  check(info.cidOffset + 20 <= n && info.macOffset + 8 <= n && info.dataOffset <= n);
  check(std::memcmp(info.cid, data + info.cidOffset, 20) == 0);
  check(std::memcmp(info.mac, data + info.macOffset, 8) == 0);
  QelFileParam param;
  // Copies the leading bytes of info, which relies on QelHeaderInfo starting with the layout of
  // QelFileParam.
  std::memcpy(&param, &info, sizeof param);
  std::int64_t duration;
  std::uint32_t sus;
  calcQelOv3Duration(param, &duration);
  calcQelOv3TotalSu(param, &sus);

  if (info.contType != QEL_CODEC_OV3 && info.contType != QEL_CODEC_LPCM) return 0;
  // Two octets opening the sequence, 72 of header from offset 2 and 16 from offset 74 make 90, the
  // dataOffset expected below.
  unsigned char file[2 + 72 + 16] = {0x30, 0x80};
  createQelOv3Header(info.codecInfo[0], static_cast<std::int32_t>(info.codecInfo[1] & 0xFF),
                     info.contentSize, (info.codecInfo[4] & 0xFF) != 0, info.cid, file + 2);
  setQelMacAndDataPrefix(file + 74, info.mac, info.dataLength);
  QelHeaderInfo again;
  // Outside any try: an exception here escapes and fails the run.
  parseQelFile(file, sizeof file, again);
  check(again.contType == info.contType && again.contentSize == info.contentSize);
  check(std::memcmp(again.cid, info.cid, 20) == 0 && std::memcmp(again.mac, info.mac, 8) == 0);
  check(again.codecInfo[0] == info.codecInfo[0] && again.codecInfo[3] == info.codecInfo[3]);
  check(again.dataLength == info.dataLength && again.dataOffset == 90);
  return 0;
}
