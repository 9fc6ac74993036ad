// Reads the start of a RIFF WAVE file carrying OV3 audio, or finds the data object of a WMA
// file: `wave_wma FILE`.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/waveov3.h>
#include <qelutils/wma.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wave_wma FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const void* payload = nullptr;
  std::uint32_t payloadSize = 0;
  // The WMA parser is tried first and reports a mismatch by returning false, so the same bytes
  // then go to the RIFF WAVE parser, whose exception sets the exit code to 1.
  if (parseWmaFile(bytes.data(), size, payload, payloadSize)) {
    // The subtraction gives a file offset only because the payload points into `bytes`: a payload
    // 50 bytes past the start prints as 50.
    const auto at = static_cast<const char*>(payload) - bytes.data();
    std::printf("WMA: data object at %td, %u bytes\n", at, payloadSize);
    return 0;
  }
  try {
    WaveOv3Info info{};
    // There is no result to test: getting past this call means `info` can be printed.
    Ov3::parseHeader(bytes.data(), size, info);
    std::printf("wave-ov3: mode %d, %u bit/s, %u channel(s), audio at %u, %u bytes\n", info.mode,
                info.bitRate, info.channels, info.dataOffset, info.dataSize);
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "wave_wma: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
