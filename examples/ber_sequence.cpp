// Writes a SEQUENCE of an INTEGER and an OCTET STRING with the BER writer, then reads it back
// with the bounds-checked reader: `ber_sequence`.
#include <cstdint>
#include <cstdio>

#include <qelutils/asn.h>
#include <qelutils/exception.h>

int main() {
  const unsigned char text[] = {'q', 'e', 'l'};
  unsigned char block[32];
  // Contents: 02 02 03 EA (1002 in two octets) and 04 03 "qel": 9 octets.
  BerWriter(block).writeOctet(0x30).writeLength(9).writeInteger({1002, 2}).writeOctetString(
      {text, sizeof text});
  try {
    const c_array<const unsigned char> bytes{block, 11};
    checked_iter<c_array<const unsigned char>> it(bytes);
    std::uint32_t length = 0;
    std::int32_t version = 0;
    unsigned char stored[8];
    c_array<unsigned char> octets{stored, sizeof stored};
    QelAsn::Ber<checked_iter<c_array<const unsigned char>>>(it)
        .readSequenceHeader(length)
        .readInteger(version)
        .readOctetString(octets);
    std::printf("sequence of %u octets: integer %d, octet string \"%.*s\"\n", length, version,
                static_cast<int>(octets.count), reinterpret_cast<const char*>(stored));
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "ber_sequence: %s (code %d)\n", e.what(), e.code());
    return 1;
  }
  return 0;
}
