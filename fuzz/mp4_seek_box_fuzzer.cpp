// Walks boxes of an in-memory stream along a few paths; a found box leaves the stream inside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <qelutils/exception.h>
#include <qelutils/mp4.h>

// Opens the input as a stream and runs three mp4SeekBox searches over it: a chain of plain boxes,
// a pair of uuid boxes, and mdat with half the input size as the second argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  static const unsigned char kUuid[16] = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                                          0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};
  unsigned char block[24];
  Mp4AnyBox moov("moov"), trak("trak"), mdia("mdia"), minf("minf"), stbl("stbl"), mdat("mdat");
  Mp4UuidBox outer("uuid", kUuid);
  Mp4ContentIdBox inner("uuid", block);
  QELExceptionImpl::SilentMode silent;
  try {
    if (mp4SeekBox(stream, -1, &moov, &trak, &mdia, &minf, &stbl, nullptr) != 0xFFFFFFFF &&
        std::ftell(stream) > static_cast<long>(size)) {
      __builtin_trap();
    }
    // The search before may leave the stream anywhere, so each new one starts again from the first
    // byte.
    std::rewind(stream);
    mp4SeekBox(stream, -1, &outer, &inner, nullptr);
    std::rewind(stream);
    mp4SeekBox(stream, static_cast<std::int64_t>(size / 2), &mdat, nullptr);
  } catch (const QELExceptionImpl&) {
  }
  // Also reached after a caught exception, which skips the remaining searches but not this close.
  std::fclose(stream);
  return 0;
}
