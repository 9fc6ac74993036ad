// A strict subset of the Basic Encoding Rules: the encoding layer of the QELF header.
//
// Single-octet tags only: SEQUENCE 0x30 (definite or indefinite length), end-of-contents
// 00 00, INTEGER 0x02 (1 to 4 octets), OCTET STRING 0x04 and OBJECT IDENTIFIER 0x06 (content
// octets kept as they stand). The reader walks a block in memory through a bounds-checked
// iterator; the writer emits octets through a raw cursor. No shared state: any number of
// threads may work at once on distinct data.
//
//   c_array<const unsigned char> block{bytes, size};
//   checked_iter<c_array<const unsigned char>> it(block);
//   std::int32_t version;
//   QelAsn::Ber<checked_iter<c_array<const unsigned char>>>(it).readSequenceHeader(len)
//       .readInteger(version);
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/export.h>
#include <qelutils/text.h>

// A view of `count` elements at `ptr`; the caller keeps the block alive.
template <class T>
struct c_array {
  T* ptr;               // the first element
  std::uint32_t count;  // the number of elements
};

// A position in a c_array, from its first element to one past the last. Creating it outside
// that range, reading at the end or advancing from the end throws out_of_bounds (code 28).
template <class Array>
class checked_iter {
 public:
  // Thrown for every position outside the block: code 28 "checked_iter: out of bounds".
  class QEL_API out_of_bounds : public QELExceptionImpl {
   public:
    // Made where the position went out of bounds (`line` of the caller).
    explicit out_of_bounds(std::int32_t line = __builtin_LINE())
        : QELExceptionImpl(28, nullptr, "checked_iter: out of bounds", nullptr, line) {}
    ~out_of_bounds() override {}
  };

  // At element `pos` of `array`; throws out_of_bounds when `pos` is past the end.
  explicit checked_iter(const Array& array, std::uint32_t pos = 0) : array_(&array), pos_(pos) {
    if (pos > array.count) throw out_of_bounds();
  }
  // The element here; throws out_of_bounds at the end.
  auto operator*() const -> decltype(*Array{}.ptr) {
    if (pos_ >= array_->count) throw out_of_bounds();
    return array_->ptr[pos_];
  }
  // Moves one element on; throws out_of_bounds at the end.
  checked_iter& operator++() {
    if (pos_ >= array_->count) throw out_of_bounds();
    ++pos_;
    return *this;
  }
  // Moves `n` elements on; throws out_of_bounds, without moving, when fewer are left.
  checked_iter& advance(std::uint32_t n) {
    if (n > remaining()) throw out_of_bounds();
    pos_ += n;
    return *this;
  }
  // Elements from here to the end.
  std::uint32_t remaining() const { return array_->count - pos_; }
  // The index of this position in the block.
  std::uint32_t position() const { return pos_; }
  // The address of this position (valid to read only while remaining() is not 0).
  auto here() const -> decltype(Array{}.ptr) { return array_->ptr + pos_; }

 private:
  const Array* array_;
  std::uint32_t pos_;
};

namespace QelAsn {

// The content octets of an OBJECT IDENTIFIER as they stand in the encoding (arcs not decoded).
class QEL_API ObjectIdentifier {
 public:
  // Empty.
  ObjectIdentifier() = default;
  // `count` octets from the `count` int arguments that follow, low 8 bits of each, in order;
  // `count` must not be negative.
  explicit ObjectIdentifier(int count, ...);
  // The octets equal.
  bool operator==(const ObjectIdentifier& other) const { return octets == other.octets; }

  std::vector<unsigned char> octets;  // the content octets
};

// An INTEGER to write: its value and the number of content octets to write it in.
struct Integer {
  std::int32_t value;   // the value
  std::uint32_t width;  // content octets, 1 to 4
};

// The octets the definite length encoding of `length` takes: 1 below 128, else 1 + the
// number of significant octets.
QEL_API std::uint32_t getBerLengthLength(std::uint32_t length);

// Replaces the file at `path` with `size` octets, opened through the system-call facade for
// writing, sharing nothing. Throws code 22 (open) or 20 (writing); the old file stays whole,
// except one with other links or another owner, which is written in place.
QEL_API void writeToFile(const char* path, const void* data, std::uint32_t size);

// The reader: bound to one iterator, which each operation advances; operations chain.
// Every octet is fetched through the iterator, so the end of the input throws out_of_bounds
// (code 28) before any check of that octet; a format violation throws ParseError (code 14).
template <class Iter>
class Ber {
 public:
  // Thrown for any format violation: code 14 "QelAsn: parse error".
  class QEL_API ParseError : public QELExceptionImpl {
   public:
    // Made where the violation is found (`line` of the caller).
    explicit ParseError(std::int32_t line = __builtin_LINE())
        : QELExceptionImpl(14, nullptr, "QelAsn: parse error", nullptr, line) {}
    ~ParseError() override {}
  };

  // The length form of indefinite length.
  static constexpr std::uint32_t kIndefinite = 0xFFFFFFFF;

  // Reads through `it`, which each operation advances.
  explicit Ber(Iter& it) : it_(it) {}

  // One octet, consumed.
  Ber& readOctet(unsigned char& octet) {
    octet = *it_;
    ++it_;
    return *this;
  }
  // The next octet, not consumed.
  Ber& peekOctet(unsigned char& octet) {
    octet = *it_;
    return *this;
  }
  // A length: short form, 0x80 (indefinite: all bits set) or long form (the last four of its
  // octets count).
  Ber& readLength(std::uint32_t& length) {
    unsigned char first;
    readOctet(first);
    if (first < 0x80) {
      length = first;
    } else if (first == 0x80) {
      length = kIndefinite;
    } else {
      std::uint32_t value = 0;
      for (unsigned n = first & 0x7Fu; n > 0; --n) {
        unsigned char octet;
        readOctet(octet);
        value = (value << 8) | octet;
      }
      length = value;
    }
    return *this;
  }
  // Tag 0x30 and its length (the caller closes an indefinite one with readEndOfContents).
  Ber& readSequenceHeader(std::uint32_t& length) {
    expectTag(0x30);
    return readLength(length);
  }
  // Two zero octets.
  Ber& readEndOfContents() {
    unsigned char octet;
    readOctet(octet);
    if (octet != 0) throw ParseError();
    readOctet(octet);
    if (octet != 0) throw ParseError();
    return *this;
  }
  // An INTEGER of 1 to 4 octets, sign-extended.
  Ber& readInteger(std::int32_t& value) {
    expectTag(0x02);
    std::uint32_t length;
    readLength(length);
    if (length < 1 || length > 4) throw ParseError();
    unsigned char octet;
    readOctet(octet);
    std::uint32_t bits = octet >= 0x80 ? 0xFFFFFF00u | octet : octet;
    for (std::uint32_t i = 1; i < length; ++i) {
      readOctet(octet);
      bits = (bits << 8) | octet;
    }
    value = static_cast<std::int32_t>(bits);
    return *this;
  }
  // An INTEGER that must not be negative.
  Ber& readUnsigned(std::uint32_t& value) {
    std::int32_t signedValue;
    readInteger(signedValue);
    if (signedValue < 0) throw ParseError();
    value = static_cast<std::uint32_t>(signedValue);
    return *this;
  }
  // An OCTET STRING into a fixed buffer: `buffer.count` is its capacity on entry and the
  // number of octets stored on return; a longer string is a ParseError.
  Ber& readOctetString(c_array<unsigned char>& buffer) {
    expectTag(0x04);
    const std::uint32_t length = readContentLength(buffer.count);
    copyContents(buffer.ptr, length);
    buffer.count = length;
    return *this;
  }
  // An OCTET STRING into a growable byte string.
  Ber& readOctetString(QelString& bytes) {
    expectTag(0x04);
    const std::uint32_t length = readContentLength();
    bytes.resize(length);
    copyContents(bytes.data(), length);
    return *this;
  }
  // An OBJECT IDENTIFIER's content octets.
  Ber& readObjectIdentifier(ObjectIdentifier& id) {
    expectTag(0x06);
    const std::uint32_t length = readContentLength();
    id.octets.resize(length);
    copyContents(id.octets.data(), length);
    return *this;
  }

 private:
  void expectTag(unsigned char tag) {
    unsigned char octet;
    readOctet(octet);
    if (octet != tag) throw ParseError();
  }
  // A definite length of at most `capacity` (else ParseError) that the input still holds
  // (else out_of_bounds): checked before anything is sized from it, so a forged length
  // allocates nothing.
  std::uint32_t readContentLength(std::uint32_t capacity = 0xFFFFFFFF) {
    std::uint32_t length;
    readLength(length);
    if (length == kIndefinite || length > capacity) throw ParseError();
    if (length > it_.remaining()) throw typename Iter::out_of_bounds();
    return length;
  }
  void copyContents(unsigned char* out, std::uint32_t length) {
    if (length == 0) return;
    std::memcpy(out, it_.here(), length);
    it_.advance(length);
  }

  Iter& it_;
};

// The iterator and reader the library instantiates, over constant octets.
using OctetArray = c_array<const unsigned char>;
using OctetIter = checked_iter<OctetArray>;
using OctetReader = Ber<OctetIter>;

}  // namespace QelAsn

// The writer: a raw cursor that every write advances; the caller's buffer must hold what it
// writes (no bounds checks).
class BerWriter {
 public:
  // Writes from `cursor` on.
  explicit BerWriter(unsigned char* cursor) : cursor_(cursor) {}
  // The next octet to write.
  unsigned char* cursor() const { return cursor_; }

  // One octet as it stands (a tag, or the 0x80 of an indefinite length).
  BerWriter& writeOctet(unsigned char octet) {
    *cursor_++ = octet;
    return *this;
  }
  // The definite length encoding.
  BerWriter& writeLength(std::uint32_t length) {
    if (length < 0x80) return writeOctet(static_cast<unsigned char>(length));
    const std::uint32_t k = QelAsn::getBerLengthLength(length) - 1;
    writeOctet(static_cast<unsigned char>(0x80 | k));
    for (std::uint32_t i = k; i > 0; --i) {
      writeOctet(static_cast<unsigned char>(length >> (8 * (i - 1))));
    }
    return *this;
  }
  // 0x02, the width, then the value's low `width` octets, most significant first.
  BerWriter& writeInteger(QelAsn::Integer value) {
    writeOctet(0x02);
    writeOctet(static_cast<unsigned char>(value.width));
    for (std::uint32_t i = 0; i < value.width; ++i) {
      const std::uint32_t shift = 8 * (value.width - 1 - i);
      writeOctet(static_cast<unsigned char>(shift >= 32 ? (value.value < 0 ? 0xFF : 0)
                                                        : (value.value >> shift)));
    }
    return *this;
  }
  // 0x04, the length, the octets.
  BerWriter& writeOctetString(c_array<const unsigned char> bytes) {
    writeOctet(0x04);
    writeLength(bytes.count);
    return writeBytes(bytes.ptr, bytes.count);
  }
  // 0x06, the length, the identifier's octets.
  BerWriter& writeObjectIdentifier(const QelAsn::ObjectIdentifier& id) {
    writeOctet(0x06);
    writeLength(static_cast<std::uint32_t>(id.octets.size()));
    return writeBytes(id.octets.data(), static_cast<std::uint32_t>(id.octets.size()));
  }

 private:
  BerWriter& writeBytes(const unsigned char* bytes, std::uint32_t count) {
    if (count != 0) std::memcpy(cursor_, bytes, count);
    cursor_ += count;
    return *this;
  }

  unsigned char* cursor_;
};
