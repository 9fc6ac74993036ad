// Builds the QELF header of an OV3 mode in memory and reads it back: `qelf_header [MODE]`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/qelf.h>

int main(int argc, char** argv) {
  const auto mode = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 3);
  const unsigned char cid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const unsigned char mac[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
  const std::uint32_t contentSize = 65536;
  try {
    // The outer SEQUENCE (indefinite length), the header, then the MAC and the data's prefix.
    std::vector<unsigned char> file = {0x30, 0x80};
    const std::size_t header = file.size();
    file.resize(header + qelOv3HeaderSize() + 16);
    createQelOv3Header(mode, 0, contentSize, false, cid, file.data() + header);
    setQelMacAndDataPrefix(file.data() + header + qelOv3HeaderSize(), mac, contentSize);
    file.resize(file.size() + contentSize);

    QelHeaderInfo info{};
    parseQelFile(file.data(), static_cast<std::uint32_t>(file.size()), info);
    std::printf("version %u, content type %u, mode %u, %u content octets at %u\n", info.version,
                info.contType, info.codecInfo[0], info.dataLength, info.dataOffset);
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "qelf_header: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
