// The BER reader over a table of encodings (each also cut at every length), and the writer.
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/asn.h>

namespace {

using Bytes = std::vector<unsigned char>;
using QelAsn::OctetArray;
using QelAsn::OctetIter;
using QelAsn::OctetReader;

// The first two are the codes carried by ParseError and out_of_bounds. kOk is not thrown by the
// reader; runRead returns it when nothing was thrown.
constexpr std::int32_t kParseError = 14;
constexpr std::int32_t kOutOfBounds = 28;
constexpr std::int32_t kOk = 0;

// Runs `read` over `in` (in a heap block of exactly its size); the code it threw, or 0. The
// result text of a success goes to `value`, and the octets consumed to `used`.
std::int32_t runRead(const Bytes& in, const std::function<std::string(OctetReader&)>& read,
                     std::string* value = nullptr, std::uint32_t* used = nullptr) {
  const QELExceptionImpl::SilentMode quiet;
  const Bytes block(in);  // exact size, so ASan sees any read past it
  const OctetArray array{block.data(), static_cast<std::uint32_t>(block.size())};
  OctetIter it(array);
  OctetReader ber(it);
  // Just the two expected exception types become codes. Anything else leaves runRead and fails the
  // calling test.
  try {
    // Kept in a local first, so `value` and `used` stay untouched when the read throws.
    const std::string result = read(ber);
    if (value != nullptr) *value = result;
    // The reader moves `it` itself rather than a copy, so its position is the number of octets
    // consumed.
    if (used != nullptr) *used = it.position();
    return kOk;
  } catch (const OctetReader::ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("QelAsn: parse error"), std::string::npos);
    return e.code();
  } catch (const OctetIter::out_of_bounds& e) {
    EXPECT_NE(std::string(e.what()).find("checked_iter: out of bounds"), std::string::npos);
    return e.code();
  }
}

// This and the adapters below share one signature and return text, so a single table can hold
// reads with different result types. They are plain functions, which also lets a test compare them
// by address.
std::string lengthOf(OctetReader& ber) {
  std::uint32_t length;
  ber.readLength(length);
  return std::to_string(length);
}
std::string integerOf(OctetReader& ber) {
  std::int32_t value;
  ber.readInteger(value);
  return std::to_string(value);
}
std::string unsignedOf(OctetReader& ber) {
  std::uint32_t value;
  ber.readUnsigned(value);
  return std::to_string(value);
}
std::string sequenceOf(OctetReader& ber) {
  std::uint32_t length;
  ber.readSequenceHeader(length);
  return std::to_string(length);
}
// This read yields no value, so a fixed word stands for having returned without a throw.
std::string endOfContents(OctetReader& ber) {
  ber.readEndOfContents();
  return "eoc";
}
// Looking at the octet must not consume it; the table test expects position 0 afterwards.
std::string peekOf(OctetReader& ber) {
  unsigned char octet;
  ber.peekOctet(octet);
  return std::to_string(octet);
}
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
// target.count goes in as the capacity, 20, and comes back as the number of octets read. Putting
// it in the text tells an empty string, "0:", from one whose octets were not stored. A string of
// 21 octets is refused, not cut to fit.
std::string fixedStringOf(OctetReader& ber) {
  unsigned char buffer[20] = {};
  c_array<unsigned char> target{buffer, sizeof buffer};
  ber.readOctetString(target);
  return std::to_string(target.count) + ":" + hex(buffer, target.count);
}
// Unlike the fixed buffer, the target takes its size from the encoded length, so that length has
// to be checked against the input first.
std::string growableStringOf(OctetReader& ber) {
  QelString bytes;
  ber.readOctetString(bytes);
  return hex(bytes.data(), bytes.size());
}
std::string objectIdOf(OctetReader& ber) {
  QelAsn::ObjectIdentifier id;
  ber.readObjectIdentifier(id);
  return hex(id.octets.data(), id.octets.size());
}

// Appends octets counting up from 0xA0, so a shifted or repeated octet changes the text. The cast
// wraps after 96 of them: in the 129-octet row, index 96 is 0x00 and the last octet is 0x20.
Bytes withFiller(Bytes head, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) head.push_back(static_cast<unsigned char>(0xA0 + i));
  return head;
}

struct Case {
  const char* name;
  std::function<std::string(OctetReader&)> read;
  Bytes in;
  std::int32_t code;
  std::string value;  // for kOk
};

// Rules pinned by the rows: the indefinite form 0x80 is reported as 4294967295, the same number as
// the definite length 84 FF FF FF FF. INTEGER accepts one to four octets and extends the sign of
// the first, so 80 00 00 is -8388608. String, identifier and INTEGER reads refuse the indefinite
// form, while a SEQUENCE header accepts it.
std::vector<Case> cases() {
  // The temporary vector lives to the end of the full expression, so the pointer given to hex
  // stays valid during the call.
  const std::string twenty = "20:" + hex(withFiller({}, 20).data(), 20);
  return {
      {"short length 0", lengthOf, {0x00}, kOk, "0"},
      {"short length 127", lengthOf, {0x7F}, kOk, "127"},
      {"indefinite length", lengthOf, {0x80}, kOk, "4294967295"},
      {"long length 1 octet", lengthOf, {0x81, 0xC8}, kOk, "200"},
      {"long length 2 octets", lengthOf, {0x82, 0x01, 0x00}, kOk, "256"},
      {"long length 4 octets", lengthOf, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}, kOk, "4294967295"},
      {"long length 5 octets keeps the last four",
       lengthOf,
       {0x85, 0x01, 0, 0, 0, 0x2A},
       kOk,
       "42"},
      {"INTEGER -1", integerOf, {0x02, 0x01, 0xFF}, kOk, "-1"},
      {"INTEGER 1002", integerOf, {0x02, 0x02, 0x03, 0xEA}, kOk, "1002"},
      {"INTEGER -8388608", integerOf, {0x02, 0x03, 0x80, 0x00, 0x00}, kOk, "-8388608"},
      {"INTEGER -2", integerOf, {0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}, kOk, "-2"},
      {"INTEGER max", integerOf, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, kOk, "2147483647"},
      {"INTEGER long-form length", integerOf, {0x02, 0x81, 0x01, 0x05}, kOk, "5"},
      {"INTEGER of 0 octets", integerOf, {0x02, 0x00}, kParseError, ""},
      {"INTEGER of 5 octets", integerOf, {0x02, 0x05, 1, 2, 3, 4, 5}, kParseError, ""},
      {"INTEGER indefinite", integerOf, {0x02, 0x80, 1}, kParseError, ""},
      {"INTEGER wrong tag", integerOf, {0x03, 0x01, 0x01}, kParseError, ""},
      {"unsigned 300", unsignedOf, {0x02, 0x02, 0x01, 0x2C}, kOk, "300"},
      {"unsigned refuses -1", unsignedOf, {0x02, 0x01, 0xFF}, kParseError, ""},
      {"SEQUENCE indefinite", sequenceOf, {0x30, 0x80}, kOk, "4294967295"},
      {"SEQUENCE definite", sequenceOf, {0x30, 0x05}, kOk, "5"},
      {"SET is not a SEQUENCE", sequenceOf, {0x31, 0x80}, kParseError, ""},
      {"end-of-contents", endOfContents, {0x00, 0x00}, kOk, "eoc"},
      {"end-of-contents 00 01", endOfContents, {0x00, 0x01}, kParseError, ""},
      {"end-of-contents 01 00", endOfContents, {0x01, 0x00}, kParseError, ""},
      {"peek", peekOf, {0x02}, kOk, "2"},
      {"fixed OCTET STRING of 20", fixedStringOf, withFiller({0x04, 0x14}, 20), kOk, twenty},
      {"fixed OCTET STRING empty", fixedStringOf, {0x04, 0x00}, kOk, "0:"},
      {"fixed OCTET STRING of 21", fixedStringOf, withFiller({0x04, 0x15}, 21), kParseError, ""},
      {"fixed OCTET STRING indefinite", fixedStringOf, {0x04, 0x80, 0, 0}, kParseError, ""},
      {"fixed OCTET STRING wrong tag", fixedStringOf, {0x05, 0x00}, kParseError, ""},
      {"growable OCTET STRING", growableStringOf, {0x04, 0x03, 1, 2, 3}, kOk, "010203"},
      {"growable OCTET STRING long form", growableStringOf, withFiller({0x04, 0x81, 0x81}, 0x81),
       kOk, hex(withFiller({}, 0x81).data(), 0x81)},
      {"growable OCTET STRING indefinite", growableStringOf, {0x04, 0x80, 0, 0}, kParseError, ""},
      {"OBJECT IDENTIFIER", objectIdOf, {0x06, 0x02, 0x67, 0x01}, kOk, "6701"},
      {"OBJECT IDENTIFIER empty", objectIdOf, {0x06, 0x00}, kOk, ""},
      {"OBJECT IDENTIFIER wrong tag", objectIdOf, {0x04, 0x00}, kParseError, ""},
      {"OBJECT IDENTIFIER indefinite", objectIdOf, {0x06, 0x80}, kParseError, ""},
  };
}

TEST(BerReaderTest, EveryReadOverATableOfEncodings) {
  // The loop keeps the returned vector alive, so `c` may refer into it.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string value;
    std::uint32_t used = 0;
    // Fatal on purpose: after a wrong code, `value` and `used` could not be judged. It ends the
    // whole test, so later rows do not run.
    ASSERT_EQ(runRead(c.in, c.read, &value, &used), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(value, c.value);
      // A read must take its element whole and nothing more. Building a std::string makes this
      // compare text, not the addresses of two literals.
      EXPECT_EQ(used, c.name == std::string("peek") ? 0u : c.in.size());
    }
  }
}

// Each encoding cut short at every length ends the input inside the element: out_of_bounds,
// unless a format check fails first on an octet that was there.
TEST(BerReaderTest, EveryEncodingCutAtEveryLength) {
  for (const Case& c : cases()) {
    for (std::size_t cut = 0; cut < c.in.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      const Bytes shorter(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::int32_t code = runRead(shorter, c.read);
      if (c.code == kOk) {
        // A row that succeeds needs every one of its octets, so no cut may succeed or be taken for
        // a format error.
        EXPECT_EQ(code, kOutOfBounds);
      } else {
        // Which code comes depends on the cut: 03 01 01 read as an INTEGER gives out_of_bounds
        // with no octets, but a parse error once the wrong tag 03 is there.
        EXPECT_TRUE(code == kOutOfBounds || code == kParseError) << code;
      }
    }
  }
}

// A forged length is compared with what is left before anything is sized from it.
TEST(BerReaderTest, ForgedLengthsAllocateNothing) {
  for (const auto& read : {growableStringOf, objectIdOf, fixedStringOf}) {
    // States a length of 0xFFFFFFF0, about 4 GiB, with three octets behind it.
    Bytes in = {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
    // Without its own tag, the identifier read would stop at the tag and never reach the length.
    if (read == objectIdOf) in[0] = 0x06;
    // The fixed read compares the length with its capacity of 20 before looking at the input,
    // hence a parse error; the growable reads fail on the octets left.
    EXPECT_EQ(runRead(in, read), read == fixedStringOf ? kParseError : kOutOfBounds);
  }
  // The same check with a length that is wrong by one: four stated, three present.
  EXPECT_EQ(runRead({0x04, 0x04, 1, 2, 3}, growableStringOf), kOutOfBounds);
}

TEST(BerReaderTest, IteratorBounds) {
  const QELExceptionImpl::SilentMode quiet;
  const Bytes block = {1, 2};
  const OctetArray array{block.data(), 2};
  EXPECT_THROW(OctetIter(array, 3), OctetIter::out_of_bounds);
  // Position 2 of two octets is a valid end position, unlike 3 above, but it can be neither read
  // nor passed.
  OctetIter end(array, 2);
  EXPECT_THROW(*end, OctetIter::out_of_bounds);
  EXPECT_THROW(++end, OctetIter::out_of_bounds);
  OctetIter it(array);
  EXPECT_EQ(*it, 1);
  EXPECT_THROW(it.advance(3), OctetIter::out_of_bounds);
  // The refused advance left the iterator where it was, not at the end or part of the way.
  EXPECT_EQ(it.position(), 0u);
  // Both are the library's one exception type to a general handler.
  try {
    ++end;
    FAIL();
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), kOutOfBounds);
  }
}

// Runs `write` on a fresh buffer and returns just the octets written, up to the cursor. The writer
// receives a pointer and no size, so a test must stay within 512 octets; the longest output here
// is 203.
Bytes written(const std::function<void(BerWriter&)>& write) {
  Bytes out(512, 0xEE);
  BerWriter w(out.data());
  write(w);
  out.resize(static_cast<std::size_t>(w.cursor() - out.data()));
  return out;
}

TEST(BerWriterTest, LengthsAndTheirSizes) {
  struct Case {
    std::uint32_t length;
    std::uint32_t size;
  };
  // Pairs on both sides of each change in size: 127 still fits the one-octet short form, while 128
  // needs a count octet and one length octet. 4294967295 is written in the long form with five
  // octets, not as the single octet 0x80, although both read back as the same number.
  for (const Case& c : {Case{0, 1},
                        {127, 1},
                        {128, 2},
                        {255, 2},
                        {256, 3},
                        {65535, 3},
                        {65536, 4},
                        {16777215, 4},
                        {16777216, 5},
                        {4294967295u, 5}}) {
    SCOPED_TRACE(c.length);
    // The size computed in advance must agree with what writeLength really puts out, which is
    // checked next.
    EXPECT_EQ(QelAsn::getBerLengthLength(c.length), c.size);
    const Bytes out = written([&](BerWriter& w) { w.writeLength(c.length); });
    EXPECT_EQ(out.size(), c.size);
    std::string value;
    EXPECT_EQ(runRead(out, lengthOf, &value), kOk);
    EXPECT_EQ(value, std::to_string(c.length));
  }
  EXPECT_EQ(written([](BerWriter& w) { w.writeLength(256); }), (Bytes{0x82, 0x01, 0x00}));
}

TEST(BerWriterTest, IntegersAreWrittenInTheGivenWidth) {
  EXPECT_EQ(written([](BerWriter& w) { w.writeInteger({1, 3}); }), (Bytes{2, 3, 0, 0, 1}));
  EXPECT_EQ(written([](BerWriter& w) { w.writeInteger({1002, 2}); }), (Bytes{2, 2, 0x03, 0xEA}));
  // The second member is the width in octets and is obeyed even if the value does not fit: 300 is
  // 0x12C, and one octet keeps 0x2C. A small value is padded instead, as with 1 in three octets
  // above.
  EXPECT_EQ(written([](BerWriter& w) { w.writeInteger({300, 1}); }), (Bytes{2, 1, 0x2C}));
  // Four octets hold any 32-bit value, so both signs and the largest value must come back
  // unchanged.
  for (const std::int32_t value : {0, 1, -1, 127, -128, 1002, -8388608, 2147483647}) {
    const Bytes out = written([&](BerWriter& w) { w.writeInteger({value, 4}); });
    std::string back;
    EXPECT_EQ(runRead(out, integerOf, &back), kOk);
    EXPECT_EQ(back, std::to_string(value));
  }
}

TEST(BerWriterTest, StringsAndIdentifiersRoundTrip) {
  EXPECT_TRUE(QelAsn::ObjectIdentifier(0).octets.empty());
  EXPECT_EQ(written([](BerWriter& w) { w.writeObjectIdentifier(QelAsn::ObjectIdentifier(0)); }),
            (Bytes{0x06, 0x00}));
  // The first argument is the number of octets that follow, not an octet itself.
  const QelAsn::ObjectIdentifier fileId(7, 'f', 'q', 'u', 'e', 'l', 'B', 'A');
  EXPECT_EQ(fileId.octets, (std::vector<unsigned char>{'f', 'q', 'u', 'e', 'l', 'B', 'A'}));
  EXPECT_EQ(written([&](BerWriter& w) { w.writeObjectIdentifier(fileId); }),
            (Bytes{0x06, 0x07, 'f', 'q', 'u', 'e', 'l', 'B', 'A'}));
  // Arguments are wider than an octet and keep their low 8 bits: 0x167 becomes 0x67.
  EXPECT_EQ(QelAsn::ObjectIdentifier(2, 0x167, 1).octets, (std::vector<unsigned char>{0x67, 1}));

  const Bytes payload = withFiller({}, 200);
  const Bytes out = written([&](BerWriter& w) {
    w.writeOctetString({payload.data(), static_cast<std::uint32_t>(payload.size())});
  });
  // 200 is above 127, so the length takes two octets, 81 C8; with the tag that makes 3 octets
  // before the payload.
  EXPECT_EQ(out.size(), 3 + payload.size());
  std::string back;
  EXPECT_EQ(runRead(out, growableStringOf, &back), kOk);
  EXPECT_EQ(back, hex(payload.data(), payload.size()));
}

}  // namespace
