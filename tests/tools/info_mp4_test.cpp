// qel info on MP4 files: the content identifier and where it came from.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mp4.h>
#include <qelutils/text.h>

#include "support/test_support.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;
using qel::test::sample;

// One sample carries its identifier in a uuid box, and the other has none, so qel must work it out
// from the file's content.
TEST(InfoMp4Test, StoredAndComputedIdentifiers) {
  const auto stored = qelJson({"info", "--json", sample("mp4_stored_id.m4a")});
  EXPECT_EQ(stored["format"], "mp4");
  EXPECT_EQ(stored["contentIdSource"], "stored");
  // 20 bytes give 40 hex digits and 19 spaces between them, with none after the last.
  EXPECT_EQ(stored["contentId"].get<std::string>().size(), 40u + 19u);  // "xx " per byte
  EXPECT_EQ(stored["boxes"][0], "uuid/uuid");

  const auto computed = qelJson({"info", "--json", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(computed["contentIdSource"], "computed");
  EXPECT_EQ(computed["contentId"].get<std::string>().substr(0, 11), "01 0f 50 01");
  EXPECT_EQ(computed["mdatSize"], 20000);
  // The hashed window sits in the middle of the payload: 20000 - 16384 = 3616, which leaves 1808
  // bytes on either side.
  EXPECT_EQ(computed["mdatHashed"]["offset"], 1808);
  EXPECT_EQ(computed["mdatHashed"]["bytes"], 16384);

  const auto text = qel({"info", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("computed"), std::string::npos) << text.out;
}

class InfoMp4BoxesTest : public qel::test::TempFolderTest {};

// 64-bit and to-the-end box sizes, where the library's walk stops, give the identifier of the
// same file with 32-bit sizes; a QuickTime file may open with a "wide" box.
TEST_F(InfoMp4BoxesTest, WideSizesKeepTheIdentifier) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes original = qel::test::readBytes(sample("mp4_computed_id.m4a"));
  std::size_t mdat = 0;
  // The bound keeps the 8-byte box header, size then type, inside the file on each turn.
  for (std::size_t pos = 0; pos + 8 <= original.size();) {
    // Box sizes are big-endian. The first byte is widened to unsigned, because a shift by 24 could
    // overflow a promoted int.
    const std::uint32_t size = (std::uint32_t{original[pos]} << 24) | (original[pos + 1] << 16) |
                               (original[pos + 2] << 8) | original[pos + 3];
    if (std::string(original.begin() + pos + 4, original.begin() + pos + 8) == "mdat") {
      mdat = pos;
      break;
    }
    // A size counts its own header, so less than 8 is no plain box, and a size of 0 would keep the
    // loop in place forever.
    ASSERT_GE(size, 8u);
    pos += size;
  }
  // Zero doubles as "not found", which works because another box opens the file.
  ASSERT_NE(mdat, 0u);
  const std::uint32_t mdatSize = (std::uint32_t{original[mdat]} << 24) |
                                 (original[mdat + 1] << 16) | (original[mdat + 2] << 8) |
                                 original[mdat + 3];
  // The variants below depend on this: a box that runs to the end of the file has to be the last
  // one.
  ASSERT_EQ(mdat + mdatSize, original.size()) << "the sample's mdat is its last box";
  Bytes large(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(mdat));
  // The 64-bit form has a 16-byte header instead of 8, so the total grows by 8 (20008 becomes
  // 20016) while the payload stays at 20000.
  const std::uint64_t largeSize = mdatSize + 8;
  // A 32-bit size of 1 announces that the real size follows the type as 64 bits, written by the
  // loop below, high byte first.
  large.insert(large.end(), {0, 0, 0, 1, 'm', 'd', 'a', 't'});
  for (int shift = 56; shift >= 0; shift -= 8)
    large.push_back(static_cast<std::uint8_t>(largeSize >> shift));
  large.insert(large.end(), original.begin() + static_cast<std::ptrdiff_t>(mdat) + 8,
               original.end());
  Bytes toEnd = original;
  // A size of 0 means that the box reaches the end of the file.
  toEnd[mdat] = toEnd[mdat + 1] = toEnd[mdat + 2] = toEnd[mdat + 3] = 0;
  Bytes wide = {0, 0, 0, 8, 'w', 'i', 'd', 'e'};
  wide.insert(wide.end(), original.begin(), original.end());
  // The mdat header still declares 20000 bytes of payload, but only 10000 remain.
  const Bytes cut(original.begin(), original.end() - 10000);

  const auto expected = qelJson({"info", "--json", sample("mp4_computed_id.m4a")});
  const struct {
    const char* name;
    // A reference, so the vectors above must outlive the table.
    const Bytes& bytes;
    std::uint64_t hashed;
  } cases[] = {{"large.m4a", large, 16384},
               {"to-end.m4a", toEnd, 16384},
               {"wide.mov", wide, 16384},
               {"cut.m4a", cut, 16384 - (10000 - 1808)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel::test::writeBytes(path(c.name), c.bytes);
    const auto record = qelJson({"info", "--json", path(c.name).string()});
    EXPECT_EQ(record["format"], "mp4");
    // The cut file hashes fewer bytes, so its identifier is not compared with the sample's.
    if (std::string(c.name) != "cut.m4a") {
      EXPECT_EQ(record["contentId"], expected["contentId"]);
      EXPECT_EQ(record["mdatSize"], 20000);
    }
    EXPECT_EQ(record["mdatHashed"]["bytes"], c.hashed);
  }
}

// The library's identifier and qel info's agree on every layout the library handles, and fail
// alike where it fails, except where qel reads a 64-bit size the library stops at.
TEST_F(InfoMp4BoxesTest, IdentifiersAreTheLibrarysOnEveryLayout) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes computed = qel::test::readBytes(sample("mp4_computed_id.m4a"));
  const Bytes stored = qel::test::readBytes(sample("mp4_stored_id.m4a"));
  // Copies the half-open range from `from` up to, but not including, `to`.
  const auto part = [](const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The sample's boxes: ftyp, moov, mdat; the stored sample's uuid box.
  const Bytes ftyp = part(computed, 0, 24), moov = part(computed, 24, 297),
              mdat = part(computed, 297, computed.size()), uuid = part(stored, 24, 146);
  Bytes badUuid = uuid;
  // Skips the outer header (8), its 16-byte type and the inner header (8), then goes 20 bytes
  // further, to byte 52.
  badUuid[8 + 16 + 8 + 20] ^= 1;  // the inner block's head no longer matches
  Bytes noStts = moov;
  // 205 is the box's offset in the file and moov starts at 24, so the type's first letter is at
  // 181 + 4 = 185. The size stays intact, so a walk over the boxes still works.
  noStts[205 - 24 + 4] = 'x';  // stts renamed
  const Bytes freeBox = {0, 0, 0, 16, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
  // A box that is all header: its 64-bit size of 16 covers just the size, type and long size
  // fields.
  const Bytes wideFree = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 16};
  const Bytes tiny = {0, 0, 0, 4, 'j', 'u', 'n', 'k'};
  const struct {
    const char* name;
    Bytes bytes;
    bool libraryFails;  // and qel reads it all the same
  } cases[] = {
      {"moov first", join({ftyp, moov, mdat}), false},
      {"moov last", join({ftyp, mdat, moov}), false},
      {"free box first", join({ftyp, freeBox, moov, mdat}), false},
      {"stored", join({ftyp, uuid, moov, mdat}), false},
      {"outer uuid without a block", join({ftyp, badUuid, moov, mdat}), false},
      {"cut mdat", join({ftyp, moov, part(mdat, 0, 9000)}), false},
      {"no mdat", join({ftyp, moov}), false},
      {"no stts", join({ftyp, noStts, mdat}), false},
      {"a box below 8 bytes", join({ftyp, moov, tiny, mdat}), false},
      {"a 64-bit box before mdat", join({ftyp, moov, wideFree, mdat}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".m4a").string();
    qel::test::writeBytes(file, c.bytes);
    // Holds either the identifier, in the same spaced hex that qel prints, or "error: " and the
    // reason, so that one string comparison covers both outcomes.
    std::string library;
    try {
      QELExceptionImpl::SilentMode quiet;
      unsigned char cid[20];
      mp4GetContentId(QelUtf8::utf8towcs(file).c_str(), cid);
      for (const unsigned char byte : cid) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", byte);
        library += (library.empty() ? "" : " ") + std::string(two);
      }
    } catch (const QELExceptionImpl& e) {
      const std::string text = e.what();
      // Drops whatever precedes "cannot find", as is done for qel's message below. A message
      // without those words makes substr throw, so a failure of another kind cannot pass as a
      // match.
      library = "error: " + text.substr(text.find("cannot find"));
    }
    // The exit status is not checked, since some layouts may fail; the JSON then holds an error in
    // place of the identifier.
    const qel::test::QelRun run = qel({"info", "--json", file});
    const auto record = qel::tool::Json::parse(run.out);
    const std::string ours =
        record.contains("contentId")
            ? record["contentId"].get<std::string>()
            : "error: " + record["error"].get<std::string>().substr(
                              record["error"].get<std::string>().find("cannot find"));
    if (c.libraryFails) {
      // rfind from position 0 matches only at the start of the string.
      EXPECT_EQ(library.rfind("error: ", 0), 0u) << library;
      EXPECT_EQ(record["boxSizes"], "64-bit");
      // The extra free box does not change the identifier, so the untouched sample supplies the
      // expected value.
      EXPECT_EQ(ours, qelJson({"info", "--json", sample("mp4_computed_id.m4a")})["contentId"]);
    } else {
      EXPECT_EQ(ours, library);
    }
  }
}

}  // namespace
