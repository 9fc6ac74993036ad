// The BER reader over arbitrary bytes: every element is read by the operation its tag names,
// until the input ends or a violation stops it; integers read are written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <qelutils/asn.h>
#include <qelutils/exception.h>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Writes a value in four octets and reads it back through a fresh reader.
void roundTrip(std::int32_t value) {
  unsigned char buffer[6];
  BerWriter(buffer).writeInteger({value, 4});
  const QelAsn::OctetArray array{buffer, sizeof buffer};
  QelAsn::OctetIter it(array);
  std::int32_t back = 0;
  QelAsn::OctetReader(it).readInteger(back);
  check(back == value && it.remaining() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode quiet;
  const QelAsn::OctetArray array{data, static_cast<std::uint32_t>(size)};
  QelAsn::OctetIter it(array);
  QelAsn::OctetReader ber(it);
  bool fixed = false;
  try {
    while (it.remaining() > 0) {
      const std::uint32_t before = it.position();
      unsigned char tag;
      ber.peekOctet(tag);
      std::uint32_t length = 0;
      switch (tag) {
        case 0x30:
          ber.readSequenceHeader(length);
          break;
        case 0x00:
          ber.readEndOfContents();
          break;
        case 0x02: {
          std::int32_t value;
          ber.readInteger(value);
          roundTrip(value);
          break;
        }
        case 0x04:
          if ((fixed = !fixed)) {
            unsigned char buffer[20];
            c_array<unsigned char> target{buffer, sizeof buffer};
            ber.readOctetString(target);
            check(target.count <= sizeof buffer);
          } else {
            QelString bytes;
            ber.readOctetString(bytes);
          }
          break;
        case 0x06: {
          QelAsn::ObjectIdentifier id;
          ber.readObjectIdentifier(id);
          break;
        }
        default:
          ber.readOctet(tag).readLength(length);
      }
      check(it.position() > before && it.position() <= size);
    }
  } catch (const QELExceptionImpl& e) {
    check(e.code() == 14 || e.code() == 28);
  }
  return 0;
}
