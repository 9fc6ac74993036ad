// Reads the EA3 header behind a file's leading tag and, given a volume, rewrites that one field
// in place: `ea3_header FILE [VOLUME]`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <qelutils/ea3.h>
#include <qelutils/exception.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ea3_header FILE [VOLUME]\n");
    return 2;
  }
  try {
    std::uint32_t headerEnd = 0, dataSize = 0, tagSize = 0;
    const Ea3::Header header(argv[1], &headerEnd, &dataSize, &tagSize);
    std::printf("tag %u bytes, header ends at %u, %u bytes of audio\n", tagSize, headerEnd,
                dataSize);
    std::printf("codec %u, version %u, playable %s\n", unsigned{header.getCodecId()},
                unsigned{header.getVersion()}, header.canPlay() ? "yes" : "no");
    if (argc > 2) {
      const auto volume = static_cast<std::int8_t>(std::atoi(argv[2]));
      // The change is made to a copy read under the file's lock, then written back whole.
      Ea3::rewriteHeader(argv[1], [&](Ea3::Header& h) { h.setRelativeVolume(volume); });
      std::printf("relative volume %d\n", volume);
    }
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "ea3_header: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
