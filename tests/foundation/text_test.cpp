/*
 * Checks the UTF-8 conversions, the hex form of QelString in streams, and qelSplitString. The
 * conversions treat each 16-bit unit on its own and decode by lead byte alone, which differs from
 * strict UTF-8. Tables with literal bytes fix these rules first; plainEncode and plainDecode then
 * restate them as slow references for long and generated texts. Inputs are often copied into heap
 * blocks of their exact size, so that AddressSanitizer reports a read past the end. The buffer
 * forms return the size they need whether or not they wrote anything.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <iomanip>
#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <qelutils/text.h>

namespace {

// Building the text from numbers avoids hex escapes in literals, which would swallow a following
// letter such as A as one more digit. Zero values are kept as bytes.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A heap block of exactly the text and its terminator, so ASan sees any read past the zero.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
  // The copy goes by size, so zeros inside the text are copied too and the terminator comes from
  // c_str().
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

std::unique_ptr<char16_t[]> exactCopy(const std::u16string& text) {
  auto block = std::make_unique<char16_t[]>(text.size() + 1);
  // memcpy() counts bytes, not units: three units and the terminator take 8 bytes.
  std::memcpy(block.get(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return block;
}

// Used in both directions, so only texts that survive a round trip belong here. A surrogate pair
// is encoded as two three-byte sequences: 0xD83D alone gives ED A0 BD.
struct EncodeCase {
  const char* name;
  std::u16string units;
  std::string utf8;
};

// Units and their encodings; every one of these decodes back to the same units.
const std::vector<EncodeCase> kEncodeCases = {
    {"empty", u"", ""},
    {"ascii", u"A", "A"},
    {"two bytes", u"\u00e9", bytes({0xC3, 0xA9})},
    {"three bytes", u"\u20ac", bytes({0xE2, 0x82, 0xAC})},
    {"mixed", u"A\u00e9\u20ac", bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
    {"boundaries", u"\u007f\u0080\u07ff\u0800\uffff",
     bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
    {"surrogate pair stays two units", std::u16string{0xD83D, 0xDE00},
     bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
    {"long ascii run then CJK", u"abcdefghijklmnop\u65e5\u672c",
     "abcdefghijklmnop" + bytes({0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC})},
};

TEST(Utf8Test, EncodesEachUnitOnItsOwnAndDecodesBack) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    const auto wide = exactCopy(c.units);
    EXPECT_EQ(QelUtf8::wcstoutf8(wide.get()), c.utf8);
    const auto narrow = exactCopy(c.utf8);
    EXPECT_EQ(QelUtf8::utf8towcs(narrow.get()), c.units);
    // The length is in bytes, not in units: the one unit U+00E9 counts 2.
    EXPECT_EQ(QelUtf8::utf8len(narrow.get()), c.utf8.size());
  }
}

// For input that does not encode back to the same bytes. The length counts the bytes of whole
// sequences only: 'a', 'b' and a lone 0xE2 give 2. The bytes 80 41 42 are read as one three-byte
// sequence, whose low bits make the unit 0x42.
struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string units;
  std::uint32_t length;
};

// Decoding follows lead bytes only: no continuation check, no four-byte sequences, and a
// sequence cut off by the terminator ends the text.
const std::vector<DecodeCase> kDecodeCases = {
    {"stray continuation takes two more bytes", bytes({0x80, 'A', 'B'}),
     std::u16string{static_cast<char16_t>((0x01 << 6) | 0x02)}, 3},
    {"following bytes are not checked", bytes({0xC3, 'A'}),
     std::u16string{static_cast<char16_t>((0x03 << 6) | 0x01)}, 2},
    {"four-byte lead yields one unit from three bytes", bytes({0xF0, 0x9F, 0x98, 'A'}),
     std::u16string{(0x1F << 6) | 0x18, u'A'}, 4},
    {"overlong zero is a zero unit", bytes({0xC0, 0x80, 'x'}), std::u16string{0, u'x'}, 3},
    {"two-byte lead at the end", bytes({'a', 0xC3}), u"a", 1},
    {"three-byte lead at the end", bytes({'a', 'b', 0xE2}), u"ab", 2},
    {"three-byte sequence missing its last byte", bytes({'a', 0xE2, 0x82}), u"a", 1},
    {"stray continuation at the end", bytes({0x80}), u"", 0},
    {"cut off after a long ascii run", "abcdefghij" + bytes({0xE2, 0x82}), u"abcdefghij", 10},
};

TEST(Utf8Test, DecodesByLeadByteAndStopsAtACutOffSequence) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const auto narrow = exactCopy(c.utf8);
    EXPECT_EQ(QelUtf8::utf8towcs(narrow.get()), c.units);
    EXPECT_EQ(QelUtf8::utf8len(narrow.get()), c.length);
  }
}

TEST(Utf8Test, LengthCountsBytesOfTheWalk) {
  // The temporary block lives until the end of the full expression, so the pointer is still valid
  // during the call.
  EXPECT_EQ(QelUtf8::utf8len(exactCopy(bytes({0xC3, 0xA9, 'A'})).get()), 3u);
}

TEST(Utf8Test, TextEndsAtTheFirstZeroAndNullIsEmpty) {
  EXPECT_EQ(QelUtf8::wcstoutf8(std::u16string{u'a', 0, u'b'}), "a");
  // The explicit count keeps the zero and the 'b' in the string; without it the literal would
  // already end at the zero.
  EXPECT_EQ(QelUtf8::utf8towcs(std::string("a\0b", 3)), u"a");
  EXPECT_EQ(QelUtf8::utf8len(std::string("a\0b", 3)), 1u);
  // The casts select the pointer forms, where null has to behave like an empty text.
  EXPECT_EQ(QelUtf8::wcstoutf8(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(QelUtf8::utf8towcs(static_cast<const char*>(nullptr)), u"");
  EXPECT_EQ(QelUtf8::utf8len(static_cast<const char*>(nullptr)), 0u);
}

// The conversions written out plainly, unit by unit, to hold the fast forms against.
std::string plainEncode(const std::u16string& units) {
  std::string out;
  for (const char16_t u : units) {
    // A zero unit ends the text even when more units follow, as in the conversions under test.
    if (u == 0) break;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      // U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // U+20AC gives 0xE2, 0x82 and 0xAC. Surrogates come this way too, without being paired.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::u16string plainDecode(const std::string& text) {
  std::u16string out;
  // Read as unsigned, since a negative char would turn into a huge value and fail the lead byte
  // tests.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n && in[i] != 0;) {
    const unsigned b = in[i];
    // Whatever is neither ASCII nor a 110xxxxx lead counts as three bytes, including stray
    // continuation bytes and four-byte leads.
    const std::size_t size = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : 3;
    // This has to come before the zero checks, which read one or two bytes ahead.
    if (n - i < size) break;
    // A zero inside a sequence cuts it off, and the incomplete part yields no unit.
    if (size >= 2 && in[i + 1] == 0) break;
    if (size == 3 && in[i + 2] == 0) break;
    if (size == 1) out += static_cast<char16_t>(b);
    if (size == 2) out += static_cast<char16_t>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
    if (size == 3) {
      // Only four bits of the lead are kept, so F0 9F 98 becomes (0x1F << 6) | 0x18 = 0x7D8.
      out += static_cast<char16_t>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                   (in[i + 2] & 0x3F));
    }
    i += size;
  }
  return out;
}

// Texts with runs long enough for every fast path, their ends at every alignment, and now and
// then a zero unit or a stray byte.
// The wide ASCII paths test 8 to 64 units or bytes at once: one unit, or byte, of another kind
// at any place of a long ASCII run ends the fast path exactly there, in both directions.
TEST(Utf8Test, OneOtherUnitAnywhereInALongAsciiRun) {
  for (const char16_t odd :
       {u'\u00e9', u'\u65e5', char16_t{0}, char16_t{0x7F}, char16_t{0x80}, char16_t{0xD800}}) {
    for (std::size_t at = 0; at < 200; ++at) {
      // Lengths run from 192 to 200, so a position near the end may lie outside the text: at 197
      // the length is 192, and that round is skipped.
      std::u16string units(200 - at % 9, u'x');  // lengths around every vector width's tail
      if (at >= units.size()) continue;
      units[at] = odd;
      SCOPED_TRACE(at);
      const std::string expected = plainEncode(units);
      // A unit needs at most three bytes, so this room always suffices. The form gets no space for
      // a terminator.
      std::string room(units.size() * 3, '\0');
      ASSERT_EQ(QelUtf8::wcstoutf8(units.data(), units.size(), room.data(), room.size()),
                expected.size());
      EXPECT_EQ(room.substr(0, expected.size()), expected);
    }
  }
  // Bytes: a lead byte, a continuation byte or a zero alone, and whole sequences.
  for (const std::string& odd :
       {std::string("\xC3"), std::string("\xE6"), std::string("\x80"), std::string(1, '\0'),
        std::string("\xC3\xA9"), std::string("\xE6\x97\xA5")}) {
    for (std::size_t at = 0; at < 200; ++at) {
      std::string bytes(200 - at % 9, 'x');
      // The whole sequence has to fit, or replace() would make the text longer.
      if (at + odd.size() > bytes.size()) continue;
      bytes.replace(at, odd.size(), odd);
      SCOPED_TRACE(at);
      const std::u16string expected = plainDecode(bytes);
      // Decoding yields at most one unit per byte.
      std::u16string room(bytes.size(), u'\0');
      ASSERT_EQ(QelUtf8::utf8towcs(bytes.data(), bytes.size(), room.data(), room.size()),
                expected.size());
      EXPECT_EQ(room.substr(0, expected.size()), expected);
    }
  }
}

TEST(Utf8Test, CountedAndBufferFormsMatchTheUnitByUnitRules) {
  // A fixed seed makes the same texts on every run, so the round number in a failure is enough to
  // find its input again.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped.
    return seed >> 8;
  };
  const char16_t kinds[] = {u'a', u'\u00e9', u'\u65e5', 0, 0xD800};
  for (int round = 0; round < 400; ++round) {
    std::u16string units;
    const std::size_t size = next() % 90;
    while (units.size() < size) {
      // Only every seventh round draws from all five kinds. The others leave out the zero unit,
      // which would end the text early, and the lone surrogate.
      const char16_t kind = kinds[next() % (round % 7 == 0 ? 5 : 3)];
      const std::size_t run = 1 + next() % 20;
      for (std::size_t k = 0; k < run; ++k) {
        // ASCII runs vary over the printable range 0x20 to 0x7E; other kinds repeat the same unit.
        units += kind == u'a' ? static_cast<char16_t>(0x20 + next() % 0x5F) : kind;
      }
    }
    // The last run may overshoot the chosen size.
    units.resize(size);
    SCOPED_TRACE(round);
    const std::string expected = plainEncode(units);
    EXPECT_EQ(QelUtf8::wcstoutf8(units), expected);
    auto room = std::make_unique<char[]>(units.size() * 3 + 1);
    ASSERT_EQ(QelUtf8::wcstoutf8(units.data(), units.size(), room.get(), units.size() * 3),
              expected.size());
    EXPECT_EQ(std::string(room.get(), expected.size()), expected);

    // Decoding sees the encoded text with a few bytes cut off or replaced.
    std::string utf8 = expected;
    // Cuts at least one byte and possibly all of them: with 10 bytes the new size is 0 to 9. The
    // next line therefore checks for an empty text again.
    if (round % 3 == 1 && !utf8.empty()) utf8.resize(utf8.size() - 1 - next() % utf8.size());
    if (round % 5 == 2 && !utf8.empty()) utf8[next() % utf8.size()] = static_cast<char>(0x80);
    // The damaged bytes no longer stand for the original units, so the expected text comes from
    // the plain decoder.
    const std::u16string decoded = plainDecode(utf8);
    EXPECT_EQ(QelUtf8::utf8towcs(utf8), decoded);
    auto wide = std::make_unique<char16_t[]>(utf8.size() + 1);
    ASSERT_EQ(QelUtf8::utf8towcs(utf8.data(), utf8.size(), wide.get(), utf8.size()),
              decoded.size());
    EXPECT_EQ(std::u16string(wide.get(), decoded.size()), decoded);
  }
}

TEST(Utf8Test, CountedFormsReadNothingPastTheirLength) {
  // Exact heap blocks without a terminator: ASan sees a read past the end.
  const std::string utf8 = "abcdefghijklmnopqrstuvwxyz" + bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC});
  // Each prefix length is tried, including those that split a sequence: 27 bytes end after 0xC3,
  // which leaves just the 26 letters.
  for (std::size_t n = 0; n <= utf8.size(); ++n) {
    SCOPED_TRACE(n);
    auto narrow = std::make_unique<char[]>(n);
    std::memcpy(narrow.get(), utf8.data(), n);
    EXPECT_EQ(QelUtf8::utf8towcs(narrow.get(), n), plainDecode(utf8.substr(0, n)));
  }
  const std::u16string units = u"abcdefghijklmnopqrstuvwxyz\u00e9\u20ac\u20ac\u20ac\u20ac";
  for (std::size_t n = 0; n <= units.size(); ++n) {
    SCOPED_TRACE(n);
    auto wide = std::make_unique<char16_t[]>(n);
    // Again without a terminator, so the count alone has to stop the encoder.
    std::memcpy(wide.get(), units.data(), n * sizeof(char16_t));
    EXPECT_EQ(QelUtf8::wcstoutf8(wide.get(), n), plainEncode(units.substr(0, n)));
  }
}

// A buffer of exactly the form's size is filled; one unit less is left untouched and the size
// is reported, as it is to a caller that passes no buffer at all.
TEST(Utf8Test, BufferFormsFillAnExactBufferAndLeaveASmallOneAlone) {
  const std::u16string units = u"Stra\u00dfe \u65e5\u672c\u8a9e and a longer ASCII tail";
  const std::string utf8 = plainEncode(units);
  // One capacity fits exactly and the other is a single byte short.
  for (const std::size_t capacity : {utf8.size(), utf8.size() - 1}) {
    SCOPED_TRACE(capacity);
    auto out = std::make_unique<char[]>(capacity);
    // The filler makes even a partial write into the small buffer visible.
    std::memset(out.get(), 'x', capacity);
    // The result is the full size in both rounds, so a caller detects a short buffer by comparing
    // it with the capacity.
    EXPECT_EQ(QelUtf8::wcstoutf8(units.data(), units.size(), out.get(), capacity), utf8.size());
    EXPECT_EQ(std::string(out.get(), capacity),
              capacity == utf8.size() ? utf8 : std::string(capacity, 'x'));
  }
  for (const std::size_t capacity : {units.size(), units.size() - 1}) {
    SCOPED_TRACE(capacity);
    auto out = std::make_unique<char16_t[]>(capacity);
    std::fill_n(out.get(), capacity, u'x');
    EXPECT_EQ(QelUtf8::utf8towcs(utf8.data(), utf8.size(), out.get(), capacity), units.size());
    EXPECT_EQ(std::u16string(out.get(), capacity),
              capacity == units.size() ? units : std::u16string(capacity, u'x'));
  }
  // A null buffer with capacity 0 serves as a size query before allocating.
  EXPECT_EQ(QelUtf8::wcstoutf8(units.data(), units.size(), nullptr, 0), utf8.size());
  EXPECT_EQ(QelUtf8::utf8towcs(utf8.data(), utf8.size(), nullptr, 0), units.size());
}

TEST(Utf8Test, EveryUnitRoundTrips) {
  std::u16string all;
  // The counter is wider than a unit, since a char16_t would wrap from 0xFFFF to 0 and never end
  // the loop. Zero is left out because it would end the text.
  for (char32_t u = 1; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
  const std::string encoded = QelUtf8::wcstoutf8(all);
  // 127 units of one byte, 1920 of two and 63488 of three, surrogates among them: 194431 bytes.
  EXPECT_EQ(encoded.size(), 0x7Fu + (0x800u - 0x80u) * 2 + (0x10000u - 0x800u) * 3);
  EXPECT_EQ(QelUtf8::utf8len(encoded), encoded.size());
  EXPECT_EQ(QelUtf8::utf8towcs(encoded), all);
}

TEST(QelStringTest, WritesTwoLowerCaseDigitsPerByte) {
  struct Case {
    QelString in;
    const char* out;
  };
  const Case cases[] = {
      {QelString{0x0A, 0xFF}, "0aff"},
      {QelString{0x00, 0x01, 0x10}, "000110"},
      {QelString{}, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    // Upper case, left alignment and a width are set beforehand to show that none of them changes
    // the digits or pads the text.
    out << std::uppercase << std::left << std::setw(9) << c.in;
    EXPECT_EQ(out.str(), c.out);
    // The fill stays '0' and the base is decimal afterwards, for an empty string too.
    EXPECT_EQ(out.fill(), '0');
    // Gives "420": left alignment is still set, the fill is '0', and a hexadecimal base would have
    // printed 2a.
    out << std::setw(3) << 42;
    EXPECT_EQ(out.str(), std::string(c.out) + "420");
  }
  std::ostringstream hexOut;
  hexOut << std::hex << QelString{0x01} << 255;
  // The base is decimal after the write even though std::hex was set before it, so 255 is not
  // printed as ff.
  EXPECT_EQ(hexOut.str(), "01255");
}

// With an odd number of digits the first one stands alone: "abc" is read as 0A BC and "1" as 01.
// Leading white space is not skipped, so " ab" gives no bytes.
TEST(QelStringTest, ReadsHexDigitsUpToTheFirstOtherCharacter) {
  struct Case {
    const char* in;
    QelString bytes;
    const char* rest;
  };
  const Case cases[] = {
      {"abc def", QelString{0x0A, 0xBC}, " def"},
      {"0AfF", QelString{0x0A, 0xFF}, ""},
      {"1", QelString{0x01}, ""},
      {" ab", QelString{}, " ab"},
      {"", QelString{}, ""},
      {"12g3", QelString{0x12}, "g3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::istringstream in(c.in);
    QelString bytes{0x55, 0x66, 0x77};  // replaced, not appended to
    in >> bytes;
    EXPECT_EQ(bytes, c.bytes);
    // Finding no digits, or reaching the end of the input, is not an error.
    EXPECT_FALSE(in.fail());
    in.clear();
    // The character that ended the digits has to stay in the stream for the next read.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
  }
}

TEST(QelStringTest, AFailedStreamReadsNothing) {
  std::istringstream in("abcd");
  in.setstate(std::ios_base::failbit);
  // Starts with a byte in it, to show that the target is emptied even when the stream has already
  // failed.
  QelString bytes{0x01};
  in >> bytes;
  EXPECT_TRUE(bytes.empty());
}

TEST(QelStringTest, HoldsZeroBytesAndRoundTripsThroughItsHexForm) {
  QelString all;
  // The counter is an unsigned int, since an unsigned char could never reach 256.
  for (unsigned b = 0; b < 256; ++b) all.push_back(static_cast<unsigned char>(b));
  std::stringstream stream;
  stream << all;
  // Two digits for each of the 256 bytes. The count is even, so reading back pairs the digits as
  // they were written.
  EXPECT_EQ(stream.str().size(), 512u);
  QelString back;
  stream >> back;
  EXPECT_EQ(back, all);
  EXPECT_EQ(back.size(), 256u);
}

// A text with n separators gives n + 1 pieces: "a;;b;" has three and gives four, and an empty text
// gives one empty piece.
TEST(SplitStringTest, AppendsEveryPieceIncludingEmptyOnes) {
  struct Case {
    const char* text;
    char separator;
    std::list<std::string> pieces;
  };
  const Case cases[] = {
      {"a;;b;", ';', {"a", "", "b", ""}},
      {"", ';', {""}},
      {";", ';', {"", ""}},
      {"C:\\x;/usr/share", ';', {"C:\\x", "/usr/share"}},
      {"no separator", ';', {"no separator"}},
      {"a b", ' ', {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The element already in the list has to stay in front, since the pieces are added behind it.
    std::list<std::string> pieces{"kept"};
    qelSplitString(c.text, c.separator, pieces);
    std::list<std::string> expected = c.pieces;
    expected.push_front("kept");
    EXPECT_EQ(pieces, expected);
  }
}

}  // namespace
