// The QELF header: built headers parse back, each element wrong in turn gives its error, and
// the size, SU-count and duration calculations.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/asn.h>
#include <qelutils/codec.h>
#include <qelutils/qelf.h>

#include "support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::int32_t kOv3Mode = 5;  // 132000 bit/s, SU size 384, 42 SUs per block
// Blocks of 16320 octets, which is 255 SUs of 64.
constexpr std::int32_t kLpcmMode = 16;
constexpr std::int32_t kOvxMode = 18;  // 128000 bit/s, SU size 744, stereo

const unsigned char kCid[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const unsigned char kMac[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

// A file as a writer makes it: 30 80, the 72-octet header, the prefix and `dataLength` octets.
Bytes qelfFile(std::int32_t mode, std::int32_t channelMode, std::uint32_t contentSize,
               bool emphasis, std::uint32_t dataLength) {
  // The 0x5A fill keeps an octet that neither builder writes from passing as a zero. The header
  // goes in at 2 and the 16-octet prefix at 74, so the data starts at 90.
  Bytes out(2 + 72 + 16 + dataLength, 0x5A);
  out[0] = 0x30;
  out[1] = 0x80;
  createQelOv3Header(static_cast<std::uint32_t>(mode), channelMode, contentSize, emphasis, kCid,
                     out.data() + 2);
  // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
  // that returns one.
  EXPECT_EQ(setQelMacAndDataPrefix(out.data() + 74, kMac, dataLength), 16u);
  return out;
}

// The tests below patch this file by offset. Elements start at 4 (file-ID), 13 (version), 17
// (cid), 39 (algorithm), 43 (block size), 47 (content type), 51 (content size), 57, 60, 65 and 69
// (the codec INTEGERs), 72 (end-of-contents), 74 (MAC) and 84 (content data). Each value follows a
// tag and its length, so the version's own octets are 15 and 16.
Bytes ov3File() { return qelfFile(kOv3Mode, 1, 384 * 44, true, 32); }

// Replaces `count` octets at `at` with `with`.
Bytes splice(Bytes b, std::size_t at, std::size_t count, const Bytes& with) {
  // Works on a by-value copy, so the caller's file stays whole. `at + count` must not pass the
  // end. The two outer lengths need no repair when the size changes, because the built files give
  // them as 80, the indefinite form.
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
          b.begin() + static_cast<std::ptrdiff_t>(at + count));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
  return b;
}
Bytes patch(Bytes b, std::size_t at, unsigned char value) {
  // at() throws for an offset outside the file, so a wrong offset in a test cannot pass unnoticed.
  b.at(at) = value;
  return b;
}

// Parses from a heap block of exactly the bytes' size; the code thrown (0 if none) and its text.
std::int32_t parse(const Bytes& in, QelHeaderInfo& info, std::string* text = nullptr) {
  const QELExceptionImpl::SilentMode quiet;
  // The inputs often come out of splice, which can leave spare capacity behind the last octet.
  // Parsing a fresh copy puts the end of the data at the end of the allocation, where a memory
  // checker can notice a read past it.
  const Bytes block(in);
  try {
    parseQelFile(block.data(), static_cast<std::uint32_t>(block.size()), info);
    return 0;
  } catch (const QELExceptionImpl& e) {
    if (text != nullptr) *text = e.what();
    return e.code();
  }
}

// Compares the words that come straight from the mode table. Words 1 and 4 are left to the
// callers, since the channel mode and the emphasis flag can come from the file's writer instead.
void expectParamWords(const QelHeaderInfo& info, std::int32_t mode) {
  const Ov3::Param p = Ov3::getParam(mode);
  EXPECT_EQ(info.codecInfo[0], static_cast<std::uint32_t>(p.mode));
  EXPECT_EQ(info.codecInfo[2], p.bitRate);
  EXPECT_EQ(info.codecInfo[3], p.suSize);
  EXPECT_EQ(info.codecInfo[5], p.channels);
}

// The offsets follow from the layout: the cid's value is at 17 + 2 = 19, the MAC's at 74 + 2 = 76,
// and the data begins at 74 + 16 = 90 and ends at 90 + 32 = 122.
TEST(QelfTest, BuiltOv3FileParsesBack) {
  EXPECT_EQ(qelOv3HeaderSize(), 72u);
  QelHeaderInfo info;
  ASSERT_EQ(parse(ov3File(), info), 0);
  EXPECT_EQ(info.version, 1002u);
  EXPECT_EQ(std::memcmp(info.cid, kCid, 20), 0);
  EXPECT_EQ(info.cidOffset, 19u);
  EXPECT_EQ(info.algoType, 1u);
  EXPECT_EQ(info.blockSize, 42u * 384);
  EXPECT_EQ(info.contType, 1u);
  EXPECT_EQ(info.contentSize, 384u * 44);
  expectParamWords(info, kOv3Mode);
  EXPECT_EQ(info.codecInfo[1], 1u);  // the channel mode given, not the table's
  EXPECT_EQ(info.codecInfo[4] & 0xFF, 1u);
  EXPECT_EQ(std::memcmp(info.mac, kMac, 8), 0);
  EXPECT_EQ(info.macOffset, 76u);
  EXPECT_EQ(info.dataOffset, 90u);
  EXPECT_EQ(info.dataLength, 32u);
  EXPECT_EQ(info.dataEnd, 122u);
}

TEST(QelfTest, BuiltLpcmAndOvxFilesParseBack) {
  QelHeaderInfo info;
  ASSERT_EQ(parse(qelfFile(kLpcmMode, 0, 6400, false, 0), info), 0);
  EXPECT_EQ(info.contType, 4u);
  EXPECT_EQ(info.blockSize, 16320u);
  expectParamWords(info, kLpcmMode);
  // For LPCM the word is the table's channel mode, whatever the writer was given; here that was 0.
  EXPECT_EQ(info.codecInfo[1], Ov3::getParam(kLpcmMode).channelMode);

  ASSERT_EQ(parse(qelfFile(kOvxMode, 2, 744 * 10, false, 8), info), 0);
  EXPECT_EQ(info.contType, 3u);
  // The mode word read back is not compared with kOvxMode. It has to look up as an OVX entry, and
  // the SU size and bit rate are checked on their own.
  const Ov3::Param p = Ov3::getParam(static_cast<std::int32_t>(info.codecInfo[0]));
  EXPECT_EQ(p.codecType, QEL_CODEC_OVX);
  EXPECT_EQ(info.codecInfo[3], 744u);
  EXPECT_EQ(info.codecInfo[2], Ov3::getParam(kOvxMode).bitRate);
}

TEST(QelfTest, Mp3HeaderGivesTheMpegView) {
  // Written element by element: the library builds only OV3-layout headers.
  Bytes out(128, 0);
  // The 128 octets are only room to write in; the vector is cut to what was written once the
  // cursor is known. Calls must follow the order of the elements in the file, since the writer
  // just moves forward.
  BerWriter w(out.data());
  w.writeOctet(0x30).writeOctet(0x80).writeOctet(0x30).writeOctet(0x80);
  w.writeObjectIdentifier(QelAsn::ObjectIdentifier(7, 'f', 'q', 'u', 'e', 'l', 'B', 'A'));
  w.writeInteger({1003, 2}).writeOctetString({kCid, 20});
  w.writeObjectIdentifier(QelAsn::ObjectIdentifier(2, 0x67, 1)).writeInteger({4096, 2});
  w.writeObjectIdentifier(QelAsn::ObjectIdentifier(2, 0x68, 2)).writeInteger({1000, 1 + 1});
  const unsigned char frame[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 layer 3, 128 kbit/s, 44100
  // Taken before the frame is written, so it points at the tag of the frame's OCTET STRING, which
  // the splices below replace.
  const std::size_t mp3At = static_cast<std::size_t>(w.cursor() - out.data());
  w.writeOctetString({frame, 4}).writeOctet(0).writeOctet(0);
  // The closing 04 10 states 16 octets of content data, yet none follow. The parse still succeeds,
  // because the header ends with that length.
  w.writeOctetString({kMac, 8}).writeOctet(0x04).writeOctet(0x10);
  out.resize(static_cast<std::size_t>(w.cursor() - out.data()));

  QelHeaderInfo info;
  ASSERT_EQ(parse(out, info), 0);
  EXPECT_EQ(info.version, 1003u);
  EXPECT_EQ(info.contType, 2u);
  EXPECT_EQ(info.codecInfo[0], 1u);
  EXPECT_EQ(info.codecInfo[1], 3u);
  EXPECT_EQ(info.codecInfo[2], 2u);
  EXPECT_EQ(info.codecInfo[3], 128000u);
  EXPECT_EQ(info.codecInfo[4], 44100u);
  // The four frame octets are kept in file order, so they are compared as memory and not as an
  // integer, whose value would depend on byte order.
  EXPECT_EQ(std::memcmp(&info.codecInfo[5], frame, 4), 0);
  EXPECT_EQ(info.dataLength, 16u);

  std::string text;
  // Three octets form a valid string of the wrong size, which is a header error (9). Four zero
  // octets have the right size but no MPEG frame sync, which is a data error (14).
  EXPECT_EQ(parse(splice(out, mp3At, 6, {0x04, 0x03, 0xFF, 0xFB, 0x90}), info, &text), 9);
  EXPECT_NE(text.find("QELF: bad mp3 header size"), std::string::npos);
  EXPECT_EQ(parse(splice(out, mp3At + 2, 4, {0, 0, 0, 0}), info, &text), 14);
  EXPECT_NE(text.find("Invalid MP3 file"), std::string::npos);
  // A forged 4 GiB string in a small file is refused before anything is sized from it.
  EXPECT_EQ(parse(splice(out, mp3At, 2, {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0}), info), 28);
}

TEST(QelfTest, EachElementWrongInTurn) {
  const Bytes ov3 = ov3File();
  const Bytes lpcm = qelfFile(kLpcmMode, 0, 6400, false, 0);
  const Bytes ovx = qelfFile(kOvxMode, 2, 7440, false, 0);
  // Both strings carry a correct length octet, 0x15 for 21 and 0x13 for 19, so only the size of
  // the cid is wrong and not its encoding.
  Bytes twentyOne(21, 7), nineteen(19, 7);
  twentyOne.insert(twentyOne.begin(), {0x04, 0x15});
  nineteen.insert(nineteen.begin(), {0x04, 0x13});
  struct Case {
    const char* name;
    Bytes in;
    std::int32_t code;
    const char* text;
  };
  // Code 9 marks an element that decodes but holds a value QELF does not take; code 14 marks one
  // the ASN reader itself rejects. The version is 0x03EA, so a last octet of 0xE9 or 0xEC gives
  // 1001 or 1004, the neighbours of the accepted 1002 and 1003. In the same way 0xA1 turns the bit
  // rate 132000 into 132001, and 0x02 at 67 turns the SU size 0x0180 into 0x0280, or 640. Setting
  // the top bit of octet 53 makes the content size negative.
  const Case cases[] = {
      {"file-ID", patch(ov3, 6, 'g'), 9, "QELF: bad file-ID"},
      {"file-ID length", splice(ov3, 4, 2, {0x06, 0x06}), 9, "QELF: bad file-ID"},
      {"version 1001", patch(ov3, 16, 0xE9), 9, "QELF: bad version"},
      {"version 1004", patch(ov3, 16, 0xEC), 9, "QELF: bad version"},
      {"negative version", splice(ov3, 13, 4, {0x02, 0x01, 0xFF}), 14, "QelAsn: parse error"},
      {"cid of 19", splice(ov3, 17, 22, nineteen), 9, "QELF: bad cid size"},
      {"cid of 21", splice(ov3, 17, 22, twentyOne), 14, "QelAsn: parse error"},
      {"algorithm arc", patch(ov3, 41, 0x66), 9, "QELF: algoType: bad obj-id"},
      {"algorithm of 3 octets", splice(ov3, 39, 4, {0x06, 0x03, 0x67, 1, 1}), 9,
       "QELF: algoType: bad obj-id"},
      {"content-type arc", patch(ov3, 49, 0x69), 9, "QELF: contType: bad obj-id"},
      {"content type 5", patch(ov3, 50, 5), 9, "QELF: unknown content-type"},
      {"content type 0", patch(ov3, 50, 0), 9, "QELF: unknown content-type"},
      {"negative content size", patch(ov3, 53, 0x80), 14, "QelAsn: parse error"},
      {"OV3 SU size", patch(ov3, 67, 0x02), 9, "QELF: invalid su size"},
      {"OV3 bit rate", patch(ov3, 64, 0xA1), 9, "QELF: invalid bitrate"},
      {"OVX parameters", patch(patch(ovx, 67, 0), 68, 4), 9, "QELF/OVX: invalid param"},
      {"LPCM 1 16 1", patch(lpcm, 71, 1), 9, "QELF: bad pcm parameter: 1 16 1"},
      {"LPCM 2 16 2", patch(lpcm, 61, 2), 9, "QELF: bad pcm parameter: 2 16 2"},
      {"end-of-contents", patch(ov3, 73, 1), 14, "QelAsn: parse error"},
      {"MAC of 7", splice(ov3, 74, 10, {0x04, 0x07, 1, 2, 3, 4, 5, 6, 7}), 9, "QELF: bad mac size"},
      {"MAC tag", patch(ov3, 74, 0x05), 14, "QelAsn: parse error"},
      {"content-data tag", patch(ov3, 84, 0x05), 9, "QELF: bad content-data tag"},
      {"outer tag", patch(ov3, 0, 0x31), 14, "QelAsn: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelHeaderInfo info;
    std::string text;
    EXPECT_EQ(parse(c.in, info, &text), c.code);
    // Several cases share a code, so the text is what shows that the intended element was the one
    // refused.
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(QelfTest, OptionalPartsAndLengthForms) {
  QelHeaderInfo info;
  // Without the fourth OV3 INTEGER the end-of-contents follows the SU size.
  ASSERT_EQ(parse(splice(ov3File(), 69, 3, {}), info), 0);
  EXPECT_EQ(info.codecInfo[4] & 0xFF, 0u);
  // Three octets fewer before the MAC: 76 - 3 = 73.
  EXPECT_EQ(info.macOffset, 73u);
  // Indefinite content data: all bits set, and the end one before the data.
  ASSERT_EQ(parse(splice(ov3File(), 85, 5, {0x80}), info), 0);
  EXPECT_EQ(info.dataOffset, 86u);
  EXPECT_EQ(info.dataLength, 0xFFFFFFFFu);
  // The end is offset plus length in 32 bits: 86 + 0xFFFFFFFF wraps to 85. Code that uses dataEnd
  // must first rule out the indefinite length.
  EXPECT_EQ(info.dataEnd, 85u);
  // Nothing past the content-data length is read.
  const Bytes whole = ov3File();
  ASSERT_EQ(parse(Bytes(whole.begin(), whole.begin() + 90), info), 0);
  // Definite outer lengths are ignored.
  ASSERT_EQ(parse(patch(patch(ov3File(), 1, 0x05), 3, 0x05), info), 0);
}

// 90 octets are the shortest input that parses, as the test above shows, so every shorter cut must
// give 28. A cut of 0 passes an empty vector, whose data() may be null.
TEST(QelfTest, CutAtEveryLengthIsOutOfBounds) {
  const Bytes whole = ov3File();
  for (std::size_t cut = 0; cut < 90; ++cut) {
    SCOPED_TRACE(cut);
    QelHeaderInfo info;
    EXPECT_EQ(parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), info),
              28);
  }
}

TEST(QelfTest, VersionRewrite) {
  Bytes file = ov3File();
  // The function takes the header's own start, which is 2 octets into the file, past the outer 30
  // 80.
  setQelfVersion(file.data() + 2, 1003);
  QelHeaderInfo info;
  ASSERT_EQ(parse(file, info), 0);
  EXPECT_EQ(info.version, 1003u);
  const QELExceptionImpl::SilentMode quiet;
  for (const std::uint32_t bad : {1001u, 1004u}) {
    try {
      setQelfVersion(file.data() + 2, bad);
      ADD_FAILURE() << bad;
    } catch (const QELExceptionImpl& e) {
      EXPECT_EQ(e.code(), 2);
      EXPECT_NE(std::string(e.what()).find("setting bad QELF version"), std::string::npos);
    }
  }
  // A refused version must leave the header as it was, so the file still parses with the 1003 set
  // earlier.
  EXPECT_EQ(parse(file, info), 0);
  EXPECT_EQ(info.version, 1003u);
}

// The writer puts the size into four octets as it is, and 80 00 00 00 read back as an INTEGER is
// negative. Content sizes from 0x80000000 up therefore do not survive a round trip.
TEST(QelfTest, LargeContentSizeIsWrittenButRefusedOnRead) {
  QelHeaderInfo info;
  std::string text;
  EXPECT_EQ(parse(qelfFile(kOv3Mode, 0, 0x80000000u, false, 0), info, &text), 14);
  Bytes header(72);
  createQelOv3Header(kOv3Mode, 0, 0x80000000u, false, kCid, header.data());
  EXPECT_EQ(Bytes(header.begin() + 49, header.begin() + 55), (Bytes{2, 4, 0x80, 0, 0, 0}));
}

TEST(QelfTest, HeaderBytesAsLaidOut) {
  Bytes h(72);
  // The channel mode 0x101 is written as the single octet 0x01: only its low eight bits reach the
  // file.
  createQelOv3Header(kOv3Mode, 0x101, 1000, true, kCid, h.data());
  // The INTEGERs are 1 for the channel mode, 0x0203A0 = 132000 for the bit rate, 0x0180 = 384 for
  // the SU size and 1 for emphasis, followed by the end-of-contents.
  const Bytes codec = {2, 1, 0x01, 2, 3, 0x02, 0x03, 0xA0, 2, 2, 0x01, 0x80, 2, 1, 1, 0, 0};
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 15),
            (Bytes{0x30, 0x80, 6, 7, 'f', 'q', 'u', 'e', 'l', 'B', 'A', 2, 2, 0x03, 0xEA}));
  EXPECT_EQ(Bytes(h.begin() + 37, h.begin() + 49),
            (Bytes{6, 2, 0x67, 1, 2, 2, 0x3F, 0x00, 6, 2, 0x68, 1}));
  EXPECT_EQ(Bytes(h.begin() + 55, h.end()), codec);
  Bytes lpcm(72);
  createQelOv3Header(kLpcmMode, 0, 64, false, kCid, lpcm.data());
  // Three INTEGERs of three octets each fill the same 17 octets as the four OV3 ones, which keeps
  // the header at 72 for both layouts.
  EXPECT_EQ(Bytes(lpcm.begin() + 55, lpcm.end()),
            (Bytes{2, 3, 0, 0, 1, 2, 3, 0, 0, 0x10, 2, 3, 0, 0, 2, 0, 0}));
  Bytes prefix(16);
  setQelMacAndDataPrefix(prefix.data(), kMac, 0x01020304);
  // The length takes the long form with four big-endian octets, so the prefix is 16 octets for
  // small data as well.
  EXPECT_EQ(Bytes(prefix.begin() + 10, prefix.end()), (Bytes{4, 0x84, 1, 2, 3, 4}));
}

QelFileParam paramOf(QelCodecType type, std::uint32_t contentSize, std::uint32_t suSize) {
  QelFileParam p{};
  p.codecType = type;
  p.contentSize = contentSize;
  p.suSize = suSize;
  return p;
}

TEST(QelfTest, SizesSuCountsAndDurations) {
  std::uint32_t ov3Size = 0, storedSize = 0;
  // 4096000 octets at 4 per sample pair are 1024000 pairs, or 1000 SUs of 1024, hence 384000.
  // Those SUs need 24 blocks of 42, and each block is stored with 16 octets more: 384000 + 24 * 16
  // = 384384.
  calcOv3SizeForPcm(kOv3Mode, 4096000, ov3Size, storedSize);
  EXPECT_EQ(ov3Size, 384000u);
  EXPECT_EQ(storedSize, 384384u);
  // A single octet of PCM still takes a whole SU and a whole block: 384 + 16 = 400.
  calcOv3SizeForPcm(kOv3Mode, 1, ov3Size, storedSize);
  EXPECT_EQ(ov3Size, 384u);
  EXPECT_EQ(storedSize, 400u);
  {
    const QELExceptionImpl::SilentMode quiet;
    // 0xFFFFFFFF octets of LPCM are stored with 16 octets a block more: past 32 bits.
    try {
      calcOv3SizeForPcm(kLpcmMode, 0xFFFFFFFFu, ov3Size, storedSize);
      ADD_FAILURE();
    } catch (const QELExceptionImpl& e) {
      EXPECT_EQ(e.code(), 2);
    }
    EXPECT_THROW(calcOv3SizeForPcm(0x7F, 100, ov3Size, storedSize), QELExceptionImpl);
  }

  std::int64_t duration = -1;
  // Durations count units of 100 ns: 176400 octets are one second of 16-bit stereo at 44100 Hz,
  // giving 10000000.
  EXPECT_TRUE(calcQelOv3Duration(paramOf(QEL_CODEC_LPCM, 176400, 64), &duration));
  EXPECT_EQ(duration, 10000000);
  // One SU of the 44 is not counted: 43 * 1024 / 44100 s is 9984580 units, rounded down. LPCM
  // loses none, as its SU count below shows.
  EXPECT_TRUE(calcQelOv3Duration(paramOf(QEL_CODEC_OV3, 384 * 44, 384), &duration));
  EXPECT_EQ(duration, 9984580);
  EXPECT_TRUE(calcQelOv3Duration(paramOf(QEL_CODEC_OVX, 744 * 22, 744), &duration));
  EXPECT_EQ(duration, 9752380);  // 21 SUs of 2048 samples
  EXPECT_FALSE(calcQelOv3Duration(paramOf(QEL_CODEC_OV3, 0, 384), &duration));
  EXPECT_EQ(duration, 0);
  // Set to a value the call cannot leave by accident, so the 0 below proves that a failed call
  // writes its result. 100 octets are less than one SU.
  duration = -1;
  EXPECT_FALSE(calcQelOv3Duration(paramOf(QEL_CODEC_OV3, 100, 384), &duration));
  EXPECT_EQ(duration, 0);
  EXPECT_FALSE(calcQelOv3Duration(paramOf(QEL_CODEC_MP3, 1000, 384), &duration));
  EXPECT_FALSE(calcQelOv3Duration(paramOf(QEL_CODEC_OV3, 1000, 384), nullptr));

  std::uint32_t sus = 7;
  EXPECT_TRUE(calcQelOv3TotalSu(paramOf(QEL_CODEC_OV3, 384 * 44, 384), &sus));
  EXPECT_EQ(sus, 43u);
  EXPECT_TRUE(calcQelOv3TotalSu(paramOf(QEL_CODEC_LPCM, 6400, 64), &sus));
  EXPECT_EQ(sus, 100u);
  sus = 7;
  EXPECT_FALSE(calcQelOv3TotalSu(paramOf(QEL_CODEC_OVX, 743, 744), &sus));
  EXPECT_EQ(sus, 0u);
  // An SU size of 0 has to be refused before it is used as a divisor.
  EXPECT_FALSE(calcQelOv3TotalSu(paramOf(QEL_CODEC_OV3, 1000, 0), &sus));
  EXPECT_FALSE(calcQelOv3TotalSu(paramOf(QEL_CODEC_OV3, 1000, 384), nullptr));

  // A parsed header serves as the parameter record.
  QelHeaderInfo info;
  ASSERT_EQ(parse(ov3File(), info), 0);
  QelFileParam fromHeader;
  // Copies the whole header record over the parameter record. This holds only while QelFileParam
  // is at least as large as QelHeaderInfo and keeps the codec type, content size and SU size at
  // the same positions.
  std::memcpy(&fromHeader, &info, sizeof info);
  EXPECT_TRUE(calcQelOv3TotalSu(fromHeader, &sus));
  EXPECT_EQ(sus, 43u);
}

// A suite name of its own, because GoogleTest does not let TEST and TEST_F share one.
class QelfFileTest : public qel::test::TempFolderTest {};

TEST_F(QelfFileTest, ParsesTheHeadOfAFile) {
  Bytes file = qelfFile(kOv3Mode, 0, 384 * 100, false, 4000);
  qel::test::writeBytes(path("a.qelf"), std::vector<std::uint8_t>(file.begin(), file.end()));
  QelHeaderInfo info;
  parseQelFile(path("a.qelf").u16string().c_str(), info);
  EXPECT_EQ(info.dataLength, 4000u);
  EXPECT_EQ(info.contentSize, 38400u);

  // A header longer than the 256 octets read: two outer lengths of 127 octets each.
  Bytes longForm = {0x30, 0xFF};
  longForm.resize(2 + 127, 0);
  Bytes inner = longForm;
  inner.insert(inner.end(), longForm.begin(), longForm.end());
  // The file's first four octets, its two 30 80 pairs, are left out, since the two long forms of
  // 129 octets stand in for them. The first real element then starts at 258, beyond the 256 octets
  // read from a file.
  inner.insert(inner.end(), file.begin() + 4, file.end());
  // Parsing from memory succeeds, so the error 28 below comes from how much of the file is read
  // and not from the encoding.
  ASSERT_EQ(parse(inner, info), 0);
  qel::test::writeBytes(path("long.qelf"), std::vector<std::uint8_t>(inner.begin(), inner.end()));
  const QELExceptionImpl::SilentMode quiet;
  try {
    parseQelFile(path("long.qelf").u16string().c_str(), info);
    ADD_FAILURE();
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 28);
  }
  try {
    parseQelFile(path("missing.qelf").u16string().c_str(), info);
    ADD_FAILURE();
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 22);
  }
}

// The bundled samples, one for each content type, parse with their stated sizes.
TEST(QelfSamplesTest, EachContentType) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint32_t suSize;  // codecInfo[3]: the bit rate for MP3
  };
  // The first entry names Case so that the type of the list can be deduced; the entries after it
  // are then converted to it.
  for (const Case& c : {Case{"qelf_ov3.qelf", 1, 384},
                        {"qelf_mp3.qelf", 2, 128000},
                        {"qelf_ovx.qelf", 3, 744},
                        {"qelf_lpcm.qelf", 4, 64}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = std::filesystem::path(QEL_SOURCE_DIR) / "samples" / c.name;
    QelHeaderInfo info;
    parseQelFile(file.u16string().c_str(), info);
    EXPECT_EQ(info.contType, c.type);
    EXPECT_EQ(info.codecInfo[3], c.suSize);
    // Ties offset and length together: the content data must run exactly to the end of the sample.
    EXPECT_EQ(info.dataEnd, std::filesystem::file_size(file));
  }
}

}  // namespace
