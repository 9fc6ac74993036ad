// Finds the first MPEG audio frame of a file (bare, or inside RIFF WAVE) and prints what its
// header says: `mpeg_frame FILE`.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mpeg_frame FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  try {
    // The body points into `bytes`: keep the buffer alive while it is used.
    const Mp3Body body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::printf(
        "first frame at %u: MPEG version %d layer %d, %d bit/s, %d Hz, %d channel(s), "
        "%d bytes a frame\n",
        body.frameOffset, body.header.version, body.header.layer, body.info.bitRate,
        body.info.samplingFrequency, body.info.channels, body.info.frameSize);
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "mpeg_frame: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
