// MP4 box walks and both content-identifier paths, over files built here byte by byte.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qelutils/digest.h>
#include <qelutils/exception.h>
#include <qelutils/mp4.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Takes the left operand by value and appends to it, so long chains of pieces leave the named
// inputs unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The size field counts the eight header bytes as well, so a box around 4 content bytes declares
// 12. The type must have exactly four characters, because nothing here pads or cuts it.
Bytes box(const char* type, const Bytes& content) {
  return be32(static_cast<std::uint32_t>(content.size() + 8)) + text(type) + content;
}

// The values repeat only after 256 bytes, so a range shifted by a few bytes hashes differently.
// Equal arguments give equal bytes, which the tests use to rebuild an expected value.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return out;
}

const Bytes kOuter = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                      0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};

// The 90-byte content-identifier block around a 20-byte identifier.
Bytes idBlock(const Bytes& cid) {
  // Offsets in the finished block: 0 to 15 these bytes, 16 "GEOB", 20 three bytes, 23 the
  // 24-character type, 47 three zeros, 50 the 16 bytes of big-endian UTF-16, 66 four zeros, 70 the
  // identifier. The test that changes single bytes depends on these positions.
  Bytes b = {0xA0, 0x5B, 0x10, 0xE2, 0x4E, 0xA6, 0x47, 0x19,
             0x9D, 0x69, 0x08, 0x61, 0xE6, 0x10, 0xFF, 0x2D};
  b = b + text("GEOB") + Bytes{0, 0, 1} + text("application/x-cp-mm-meta") + Bytes{0, 0, 0};
  b = b + Bytes{0xFE, 0xFF, 0x00, 0x45, 0x00, 0x5F, 0x00, 0x54,
                0x00, 0x43, 0x00, 0x49, 0x00, 0x44, 0x00, 0x00};
  return b + Bytes{0, 0, 0, 0} + cid;
}

// A small movie whose hashed parts are plain fields. A test edits a field and calls bytes() again,
// and the box sizes around it are worked out anew.
struct Movie {
  Bytes stts = pattern(24, 1);
  Bytes stsz = pattern(40, 2);
  Bytes mdat = pattern(1000, 3);
  Bytes extraTop;  // boxes between ftyp and moov
  // Nests the two tables under moov/trak/mdia/minf/stbl and puts mdat last. The boxes in extraTop
  // therefore come before the tables in file order.
  Bytes bytes() const {
    const Bytes stbl =
        box("stbl", box("stsd", pattern(16, 4)) + box("stts", stts) + box("stsz", stsz));
    const Bytes moov =
        box("moov", box("mvhd", pattern(20, 5)) + box("trak", box("mdia", box("minf", stbl))));
    return box("ftyp", text("isom")) + extraTop + moov + box("mdat", mdat);
  }
  // What the computed identifier must be, from the formula.
  Bytes computed() const {
    // Only a window of at most 16384 bytes from the middle of mdat is hashed. A shorter mdat is
    // taken whole, with skip 0, and an empty one adds nothing.
    const std::size_t n = std::min<std::size_t>(mdat.size(), 16384);
    const std::size_t skip = (mdat.size() - n) / 2;
    QelSha sha;
    sha.update(stts.data(), static_cast<std::uint32_t>(stts.size()));
    sha.update(stsz.data(), static_cast<std::uint32_t>(stsz.size()));
    sha.update(mdat.data() + skip, static_cast<std::uint32_t>(n));
    unsigned char digest[20];
    sha.final(digest);
    // Four fixed bytes and the first 16 of the 20 digest bytes make up the 20-byte identifier; the
    // last four digest bytes are dropped.
    return Bytes{0x01, 0x0F, 0x50, 0x01} + Bytes(digest, digest + 16);
  }
};

class Mp4Test : public qel::test::TempFolderTest {
 protected:
  // Calls with the default name overwrite the same file, so an identifier has to be read before
  // the next variant is written.
  std::u16string write(const Bytes& bytes, const std::string& name = "movie.mp4") {
    qel::test::writeBytes(path(name), bytes);
    return path(name).u16string();
  }
  // Exceptions from mp4GetContentId pass through to the caller, which lets the failure tests wrap
  // this in thrown().
  Bytes idOf(const std::u16string& file) {
    unsigned char cid[20];
    mp4GetContentId(file.c_str(), cid);
    return Bytes(cid, cid + 20);
  }
};

using qel::test::thrown;

using qel::test::endsWith;

TEST_F(Mp4Test, AStoredIdentifierWinsWhateverTheTablesHold) {
  const Bytes cid = pattern(20, 99);
  Movie movie;
  // The ten bytes after the block show that an inner box longer than 90 bytes is still accepted.
  movie.extraTop = box("uuid", kOuter + box("uuid", idBlock(cid) + pattern(10, 7)));
  EXPECT_EQ(idOf(write(movie.bytes())), cid);
  // This changes the hash input, so an equal result proves that the identifier came from the uuid
  // box and not from the tables.
  movie.stts[0] ^= 1;
  EXPECT_EQ(idOf(write(movie.bytes())), cid);
}

// Each variant spoils one condition for a stored identifier. The expected result is the computed
// identifier rather than an exception, so a near match has to be treated as if no uuid box were
// there.
TEST_F(Mp4Test, AnyOtherUuidOrBlockFallsThroughToTheComputedIdentifier) {
  Movie movie;
  const Bytes good = idBlock(pattern(20, 99));
  Bytes otherOuter = kOuter;
  otherOuter[15] ^= 1;
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"other outer uuid", box("uuid", otherOuter + box("uuid", good))},
      {"inner box too short",
       box("uuid", kOuter + box("uuid", Bytes(good.begin(), good.end() - 1)))},
      {"inner box of another type", box("uuid", kOuter + box("free", good))},
  };
  // Every required byte of the block, changed in turn.
  for (const std::size_t at : {0, 15, 16, 19, 21, 22, 23, 47, 48, 49, 50, 57, 65, 66, 69}) {
    // The indexes touch the edges of the block's parts and stay below 70, where the identifier
    // starts. A change from 70 on would only give another valid identifier.
    Bytes bad = good;
    bad[at] ^= 0x20;
    cases.push_back({"changed block byte", box("uuid", kOuter + box("uuid", bad))});
  }
  for (const auto& [name, uuid] : cases) {
    SCOPED_TRACE(name);
    movie.extraTop = uuid;
    EXPECT_EQ(idOf(write(movie.bytes())), movie.computed());
  }
}

TEST_F(Mp4Test, TheComputedIdentifierCoversTheTablesAndTheMiddleOfMdat) {
  // The sizes cover an empty mdat, one below the 16384-byte window, one that fills it exactly and
  // one that leaves bytes out on both sides.
  for (const std::size_t mdatSize : {0, 1000, 16384, 20000}) {
    SCOPED_TRACE(mdatSize);
    Movie movie;
    movie.mdat = pattern(mdatSize, 3);
    const Bytes base = idOf(write(movie.bytes()));
    EXPECT_EQ(base, movie.computed());
    Movie changed = movie;
    changed.stts[5] ^= 1;
    EXPECT_NE(idOf(write(changed.bytes())), base);
    changed = movie;
    changed.stsz[39] ^= 1;
    EXPECT_NE(idOf(write(changed.bytes())), base);
    // An empty mdat has no byte to change, so the remaining checks would index past its end.
    if (mdatSize == 0) continue;
    const std::size_t skip = (mdatSize - std::min<std::size_t>(mdatSize, 16384)) / 2;
    changed = movie;
    changed.mdat[skip] ^= 1;  // first hashed byte: 1808 for 20000 bytes
    EXPECT_NE(idOf(write(changed.bytes())), base);
    if (skip > 0) {
      changed = movie;
      changed.mdat[skip - 1] ^= 1;
      // For 20000 bytes the window is 1808 to 18191. Bytes 1807 and 18192 are its nearest
      // neighbours, and changing both must leave the identifier alone.
      changed.mdat[skip + 16384] ^= 1;
      EXPECT_EQ(idOf(write(changed.bytes())), base);
    }
  }
}

TEST_F(Mp4Test, MissingBoxesThrowCode14) {
  const auto missing = thrown([&] { idOf(path("none.mp4").u16string()); });
  // A file that cannot be opened has its own code, 22, apart from the 14 used for missing boxes.
  EXPECT_EQ(missing.first, 22);

  // Only the first track counts: one without the table path fails although a later one has it.
  Movie movie;
  const Bytes stbl = box("stbl", box("stts", movie.stts) + box("stsz", movie.stsz));
  const Bytes twoTracks = box("moov", box("trak", box("tkhd", pattern(8, 1))) +
                                          box("trak", box("mdia", box("minf", stbl)))) +
                          box("mdat", movie.mdat);
  const std::u16string file = write(twoTracks);
  const auto noStbl = thrown([&] { idOf(file); });
  EXPECT_EQ(noStbl.first, 14);
  EXPECT_TRUE(endsWith(noStbl.second, path("movie.mp4").string() + ": cannot find stbl box"))
      << noStbl.second;

  const auto moov = [](const Bytes& tables) {
    return box("moov", box("trak", box("mdia", box("minf", box("stbl", tables)))));
  };
  // Each file lacks exactly one box that the computed identifier needs, so the message has to name
  // that box. Only the end of the message is compared, because the file's path stands in front.
  const struct {
    Bytes file;
    const char* text;
  } cases[] = {
      {moov(box("stsz", movie.stsz)) + box("mdat", movie.mdat), "cannot find stts box"},
      {moov(box("stts", movie.stts)) + box("mdat", movie.mdat), "cannot find stsz box"},
      {moov(box("stts", movie.stts) + box("stsz", movie.stsz)), "cannot find mdat box"},
  };
  for (const auto& c : cases) {
    const auto got = thrown([&] { idOf(write(c.file)); });
    EXPECT_EQ(got.first, 14);
    EXPECT_TRUE(endsWith(got.second, c.text)) << got.second;
  }
}

TEST_F(Mp4Test, SeekBoxWalksGreedilyAndStopsOnBadSizes) {
  // The free box ahead of trak makes the walk skip a sibling inside moov as well as at the top
  // level.
  const Bytes inner = box("moov", box("free", Bytes(4)) + box("trak", pattern(12, 0)));
  const struct {
    const char* name;
    Bytes file;
    std::uint32_t found;  // content size of trak, or not found
  } cases[] = {
      {"plain", box("ftyp", Bytes(4)) + inner, 12},
      {"size 7 before it", Bytes{0, 0, 0, 7, 'f', 'r', 'e', 'e'} + inner, 0xFFFFFFFF},
      {"size 0 before it", Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'} + inner, 0xFFFFFFFF},
      {"a first moov without trak is not left again", box("moov", box("free", Bytes(4))) + inner,
       0xFFFFFFFF},
      {"a box running past the end", box("ftyp", Bytes(4)) + be32(4000) + text("moov"), 0xFFFFFFFF},
      {"a header cut short", box("ftyp", Bytes(4)) + Bytes{0, 0, 1}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path("walk.mp4").string();
    qel::test::writeBytes(name, c.file);
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    Mp4AnyBox moov("moov"), trak("trak");
    // The matchers name a path from the outside in, and the null pointer ends the list. The result
    // is the content size of the last box, with 0xFFFFFFFF for not found.
    EXPECT_EQ(mp4SeekBox(stream, -1, &moov, &trak, nullptr), c.found);
    if (c.found != 0xFFFFFFFF) {
      EXPECT_EQ(std::fgetc(stream), 0);  // at the first content byte of trak
    }
    // A limit of 0 reads nothing.
    std::rewind(stream);
    EXPECT_EQ(mp4SeekBox(stream, 0, &moov, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(std::ftell(stream), 0);
    std::fclose(stream);
  }
}

TEST_F(Mp4Test, UuidMatchersLeaveTheStreamWhereTheySay) {
  const Bytes uuid = pattern(16, 40);
  const std::string name = path("uuid.mp4").string();
  Bytes other = uuid;
  other[0] ^= 1;
  // The first box has the right type but a UUID that differs in one bit, so the search must
  // compare the UUID and move on to the second.
  qel::test::writeBytes(name, box("uuid", other + Bytes(4)) + box("uuid", uuid + text("rest")));
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  Mp4UuidBox matcher("uuid", uuid.data());
  // The size still counts the 16 UUID bytes that matching has already consumed: 16 + 4 = 20, of
  // which four are left to read.
  EXPECT_EQ(mp4SeekBox(stream, -1, &matcher, nullptr), 20u);
  EXPECT_EQ(std::fgetc(stream), 'r');  // just after the UUID
  std::fclose(stream);
}

TEST_F(Mp4Test, TruncatedFilesFailCleanlyAtEveryLength) {
  Movie movie;
  // The stored identifier ends at byte 134: 12 bytes of ftyp, then 8 + 16 + 8 + 90. Longer
  // prefixes can still yield it although the movie is cut, which is why -1 is accepted beside 14.
  movie.extraTop = box("uuid", kOuter + box("uuid", idBlock(pattern(20, 99))));
  const Bytes whole = movie.bytes();
  QELExceptionImpl::SilentMode silent;  // hundreds of expected failures: keep the log out of it
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::u16string file = write(Bytes(whole.begin(), whole.begin() + n));
    const auto got = thrown([&] { idOf(file); });
    EXPECT_TRUE(got.first == -1 || got.first == 14) << n << " " << got.second;
  }
}

TEST_F(Mp4Test, DeclaredSizesAreReadInChunksUpToTheEnd) {
  // A 4 GiB stsz box in a small file: read to the end of what is there, nothing allocated.
  Movie movie;
  const Bytes huge = be32(0xFFFFFFF0u) + text("stsz") + movie.stsz;
  // With mdat in front, the oversized box is last in the file, so reading it to the end takes in
  // nothing but the stsz bytes.
  const Bytes file =
      box("mdat", movie.mdat) +
      box("moov",
          box("trak", box("mdia", box("minf", box("stbl", box("stts", movie.stts)) + huge))));
  const auto got = thrown([&] { idOf(write(file)); });
  EXPECT_EQ(got.first, 14);  // stsz lies outside stbl here
  const Bytes inside =
      box("mdat", movie.mdat) +
      box("moov", box("trak", box("mdia", box("minf", be32(0xFFFFFFF0u) + text("stbl") +
                                                          box("stts", movie.stts) + huge))));
  // The result has 20 bytes whenever idOf returns, so this checks that oversized stbl and stsz
  // boxes do not throw.
  EXPECT_EQ(idOf(write(inside)).size(), 20u);
}

TEST_F(Mp4Test, BoxesPastTwoGiBAreFound) {
  // ftyp, 3 GiB of free space, then the movie: found with 64-bit positions.
  Movie movie;
  const Bytes head = box("ftyp", text("isom"));
  // 3 GiB still fits the unsigned 32-bit size field but exceeds a signed 32-bit offset.
  const std::uint64_t gap = 3ULL << 30;
  const Bytes tail = Movie{}.bytes();
  const std::string name = path("large.mp4").string();
  {
    // The inner scope closes the stream, so its buffered bytes are in the file before idOf opens
    // it.
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    const Bytes freeHeader = be32(static_cast<std::uint32_t>(gap)) + text("free");
    out.write(reinterpret_cast<const char*>(freeHeader.data()), 8);
    // The gap includes the free box's own header, so the next box starts at 12 + 3 GiB. Seeking
    // there instead of writing zeros lets the file system leave a hole.
    out.seekp(static_cast<std::streamoff>(head.size() + gap));
    // Without its ftyp: the movie's own boxes.
    const Bytes rest(tail.begin() + static_cast<std::ptrdiff_t>(head.size()), tail.end());
    out.write(reinterpret_cast<const char*>(rest.data()),
              static_cast<std::streamsize>(rest.size()));
    if (!out) GTEST_SKIP() << "no room for a sparse 3 GiB file here";
  }
  EXPECT_EQ(idOf(fs::path(name).u16string()), movie.computed());
}

}  // namespace
