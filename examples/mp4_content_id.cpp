// Prints the 20-byte content identifier of an MP4 file: the stored one, else the one computed
// from its boxes: `mp4_content_id FILE`.
#include <cstdio>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/mp4.h>
#include <qelutils/text.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mp4_content_id FILE\n");
    return 2;
  }
  try {
    const std::u16string path = QelUtf8::utf8towcs(std::string(argv[1]));
    unsigned char cid[20];
    mp4GetContentId(path.c_str(), cid);
    for (const unsigned char byte : cid) std::printf("%02x", byte);
    std::printf("\n");
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "mp4_content_id: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
