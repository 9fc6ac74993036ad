// The ID3 text decoder on tags that encoders seldom write but the formats allow: ID3v2.2,
// unsynchronisation, extended headers, UTF-16 in both orders, pictures; and its text reaching a
// terminal escaped.
#include "info_id3.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/tool_runner.h"

namespace {

using qel::tool::Json;
using Bytes = std::vector<std::uint8_t>;

Bytes syncsafe(std::uint32_t n) {
  return {static_cast<std::uint8_t>((n >> 21) & 0x7F), static_cast<std::uint8_t>((n >> 14) & 0x7F),
          static_cast<std::uint8_t>((n >> 7) & 0x7F), static_cast<std::uint8_t>(n & 0x7F)};
}

Bytes be32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A tag of `major` with these flags around `body`.
Bytes tag(std::uint8_t major, std::uint8_t flags, const Bytes& body) {
  return join(
      {text("ID3"), {major, 0, flags}, syncsafe(static_cast<std::uint32_t>(body.size())), body});
}

// A 2.3 frame (plain size) or 2.4 frame (syncsafe size) with format flags.
Bytes frame(std::uint8_t major, const std::string& id, const Bytes& body, std::uint8_t format = 0) {
  const std::uint32_t n = static_cast<std::uint32_t>(body.size());
  return join({text(id), major == 4 ? syncsafe(n) : be32(n), {0, format}, body});
}

TEST(InfoId3Test, TagsOfEveryVersionAndEncoding) {
  // "Tï" in UTF-16 with a little-endian mark, "Ω" in UTF-16BE, an emoji as a surrogate pair.
  const Bytes utf16le = {1, 0xFF, 0xFE, 'T', 0, 0xEF, 0};
  const Bytes utf16be = {2, 0x03, 0xA9};
  const Bytes emoji = {1, 0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00};
  // A picture: Latin-1, MIME type, front cover, a description, 5 bytes of image (one 0xFF).
  const Bytes picture =
      join({{0}, text("image/png"), {0, 3}, text("cover"), {0}, {0x89, 'P', 0xFF, 'G', 1}});
  const struct {
    const char* name;
    Bytes bytes;
    const char* key;
    const char* value;
  } cases[] = {
      {"2.2", tag(2, 0, join({text("TT2"), {0, 0, 4}, {0}, text("old")})), "title", "old"},
      {"2.3 UTF-16 LE", tag(3, 0, frame(3, "TIT2", utf16le)), "title", "T\xc3\xaf"},
      {"2.4 UTF-16BE", tag(4, 0, frame(4, "TPE1", utf16be)), "artist", "\xce\xa9"},
      {"surrogate pair", tag(3, 0, frame(3, "TALB", emoji)), "album", "\xf0\x9f\x98\x80"},
      {"2.4 several values", tag(4, 0, frame(4, "TCON", join({{3}, text("17"), {0}, text("Pop")}))),
       "genre", "Rock / Pop"},
      {"2.3 extended header",
       tag(3, 0x40,
           join({be32(6), {0, 0, 0, 0, 0, 0}, frame(3, "TRCK", join({{0}, text("3/9")}))})),
       "track", "3/9"},
      {"2.4 extended header",
       tag(4, 0x40, join({syncsafe(6), {1, 0}, frame(4, "TDRC", join({{3}, text("1999")}))})),
       "year", "1999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json fields = qel::tool::id3v2Fields(c.bytes);
    EXPECT_EQ(fields[c.key], c.value) << fields.dump();
  }

  // Unsynchronised: 2.3 over the whole tag, 2.4 in the frame with a data length indicator.
  const auto unsync = [](const Bytes& plain) {
    Bytes out;
    for (const std::uint8_t b : plain) {
      out.push_back(b);
      if (b == 0xFF) out.push_back(0);
    }
    return out;
  };
  const Bytes unsynced = unsync(picture);
  const Bytes v23 = tag(3, 0x80, unsync(frame(3, "APIC", picture)));
  const Bytes v24 =
      tag(4, 0,
          frame(4, "APIC", join({syncsafe(static_cast<std::uint32_t>(picture.size())), unsynced}),
                0x03));
  for (const Bytes& t : {v23, v24}) {
    const Json fields = qel::tool::id3v2Fields(t);
    ASSERT_TRUE(fields.contains("pictures")) << fields.dump();
    EXPECT_EQ(fields["pictures"][0]["type"], "front cover");
    EXPECT_EQ(fields["pictures"][0]["mimeType"], "image/png");
    EXPECT_EQ(fields["pictures"][0]["description"], "cover");
    EXPECT_EQ(fields["pictures"][0]["bytes"], 5);
  }

  // A frame that claims more than the tag holds ends the reading, without reading past it.
  const Json cut = qel::tool::id3v2Fields(tag(
      3, 0, join({frame(3, "TIT2", join({{0}, text("a")})), text("TPE1"), be32(1000), {0, 0}})));
  EXPECT_EQ(cut["title"], "a");
  EXPECT_FALSE(cut.contains("artist"));
}

class InfoId3FilesTest : public qel::test::TempFolderTest {};

// Control characters of a tag, C0 and C1, reach a terminal escaped.
TEST_F(InfoId3FilesTest, TagTextIsEscapedOnATerminal) {
  Bytes mp3 = qel::test::readBytes(qel::test::sample("mpeg1_layer3.mp3"));
  const Bytes title = join({{0}, text("A\x1b[31m"), {0x9B}, text("B")});  // Latin-1 0x9B is CSI
  const Bytes file = join({tag(3, 0, frame(3, "TIT2", title)), mp3});
  qel::test::writeBytes(path("escape.mp3"), file);
  const qel::test::QelRun run = qel::test::qel({"info", path("escape.mp3").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("A\\x1b[31m\\u009bB"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

}  // namespace
