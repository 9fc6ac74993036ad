// Builds the OVP header of an OV3 mode, writes it behind an empty tag, and reads the codec
// record back from the bytes: `ovp_header [MODE]`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/ovp.h>

int main(int argc, char** argv) {
  const auto mode = static_cast<std::int32_t>(argc > 1 ? std::strtol(argv[1], nullptr, 0) : 5);
  try {
    Ovp::Header header;
    header.setOv3Param(Ov3::getParam(mode));
    header.audio.setTotalSF(1000);
    // What a file holds: the tag, then the 96 header bytes.
    std::vector<std::uint8_t> file(Ovp::emptyId3Tag, Ovp::emptyId3Tag + Ovp::emptyId3TagSize);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    file.insert(file.end(), raw, raw + sizeof header);

    Ovp::Header read;
    std::memcpy(&read, file.data() + Ovp::getId3TagSize(file.data()), sizeof read);
    const Ov3::Param p = read.getOv3Param();
    std::printf("tag \"%.4s\", mode %d, %u bit/s, %u bytes per SU, %u SFs\n",
                reinterpret_cast<const char*>(read.tag), p.mode, p.bitRate, p.suSize,
                read.audio.getTotalSF());
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "ovp_header: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
