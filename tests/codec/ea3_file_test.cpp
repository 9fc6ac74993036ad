/*
 * Checks how a 96-byte EA3 header is found behind an optional ID3-like tag, in memory and in
 * files, and how it is replaced there. Small builders assemble tags, headers and whole blocks; the
 * tests then load, update or rewrite them and compare bytes, sizes and error codes. File tests
 * work in a temporary folder and build the expected messages from the path and the system's error
 * text. Refused operations are also checked for leaving the file as it was. The last tests use
 * child processes, which must report that they hold a file before the sharing rules can be tried.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

#include <qelutils/ea3.h>
#include <qelutils/ovp.h>
#include <qelutils/win32.h>

#include "codec/header_test_util.h"
#include "support/test_support.h"

namespace {

using qel::test::Child;
using qel::test::expectQelError;
using qel::test::readBytes;
using qel::test::writeBytes;
using Bytes = std::vector<std::uint8_t>;

// A tag header with the given flags and four size bytes, padded to `total` bytes.
Bytes tagHead(const char* id, std::uint8_t flags, std::array<std::uint8_t, 4> size,
              std::size_t total) {
  // Ten bytes as in an ID3v2 header: the id, two version bytes, the flags at offset 5 and the size
  // at offsets 6 to 9.
  Bytes b = {std::uint8_t(id[0]),
             std::uint8_t(id[1]),
             std::uint8_t(id[2]),
             4,
             0,
             flags,
             size[0],
             size[1],
             size[2],
             size[3]};
  // The maximum keeps the ten bytes whole when a smaller total is given. The filler 0xEE cannot be
  // taken for the start of a header.
  b.resize(std::max<std::size_t>(total, b.size()), 0xEE);
  return b;
}

// A header with a recognisable pattern (not a valid EA3 header unless `ea3`).
Bytes headerBytes(bool ea3 = true, std::uint8_t fill = 0x41) {
  Bytes h(96);
  // Each byte depends on its offset, so a header copied from the wrong place differs in the
  // comparison.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(fill + i);
  if (ea3) {
    Ea3::Header r;
    r.reset();
    // The first eight bytes of a reset header are enough for verify() to accept the block; the
    // rest keeps the pattern.
    std::memcpy(h.data(), r.data(), 8);
  }
  return h;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Ea3MemoryTest, HeaderBehindTheTag) {
  struct Case {
    const char* name;
    Bytes lead;  // the tag (or nothing) before the header
    std::uint32_t end;
  };
  // Each size byte counts 128 times the next: {0, 0, 2, 1} is 2 * 128 + 1 = 257. Ten bytes of tag
  // header and, for flag 0x10, ten of footer make 277, and the EA3 header ends at 373. In the
  // unmasked case 0x80 * 128 + 10 gives 16394.
  const Case cases[] = {
      {"no tag", {}, 96},
      {"ID3 with footer", tagHead("ID3", 0x10, {0, 0, 2, 1}, 277), 373},
      {"ea3 like ID3", tagHead("ea3", 0x10, {0, 0, 2, 1}, 277), 373},
      {"top bits not masked", tagHead("ID3", 0, {0, 0, 0x80, 0}, 16394), 16394 + 96},
      {"the empty tag", Bytes(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32), 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five bytes follow the header, so the reported end cannot be mistaken for the end of the
    // block.
    const Bytes block = concat(concat(c.lead, headerBytes()), Bytes(5, 0));
    std::uint32_t end = 0;
    const Ea3::Header h(block.data(), static_cast<std::uint32_t>(block.size()), &end);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(0, std::memcmp(h.data(), block.data() + c.end - 96, 96));
    Ea3::Header again;
    // init() must give the same header as the constructor, and it accepts null for the end.
    again.init(block.data(), static_cast<std::uint32_t>(block.size()), nullptr);
    EXPECT_EQ(0, std::memcmp(again.data(), h.data(), 96));
  }
}

TEST(Ea3MemoryTest, LowerCaseIdIsNoTag) {
  // "id3" is not a tag: the header is read at offset 0, whatever those bytes are.
  const Bytes block = concat(tagHead("id3", 0x10, {0, 0, 2, 1}, 10), headerBytes());
  std::uint32_t end = 0;
  const Ea3::Header h(block.data(), static_cast<std::uint32_t>(block.size()), &end);
  EXPECT_EQ(end, 96u);
  EXPECT_EQ(0, std::memcmp(h.data(), block.data(), 96));
  EXPECT_FALSE(h.verify());
}

TEST(Ea3MemoryTest, ShortBlocks) {
  struct Case {
    const char* name;
    Bytes block;
  };
  // The cases stop at different points: before a tag header is complete, one byte short of an EA3
  // header, and at a tag that reaches far beyond its block. All end in the same error.
  const Case cases[] = {
      {"9 bytes without a tag", Bytes(9, 0)},
      {"10 bytes without a tag", Bytes(10, 0)},
      {"95 bytes without a tag", Bytes(95, 0)},
      {"tag and 95 header bytes", tagHead("ID3", 0x10, {0, 0, 2, 1}, 277 + 95)},
      {"tag claiming 512 MiB", tagHead("ID3", 0x10, {0x7F, 0x7F, 0x7F, 0x7F}, 4096)},
      {"tag claiming the most", tagHead("ea3", 0x10, {0xFF, 0xFF, 0xFF, 0xFF}, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectQelError([&] { Ea3::Header h(c.block.data(), std::uint32_t(c.block.size()), nullptr); },
                   14, "short EA3 file");
  }
  // A null block is refused even though its stated length would be enough.
  expectQelError([] { Ea3::Header h(nullptr, 200, nullptr); }, 14, "short EA3 file");
}

TEST(Ea3MemoryTest, TruncationAtEveryLength) {
  const Bytes whole = concat(Bytes(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32), headerBytes());
  // The whole block has 32 + 96 = 128 bytes, so every length from 0 to 127 must be refused.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    // Each cut gets a vector of its own, so the missing bytes are not lying right behind it for a
    // faulty read to find.
    const Bytes cut(whole.begin(), whole.begin() + length);
    expectQelError([&] { Ea3::Header h(cut.data(), std::uint32_t(cut.size()), nullptr); }, 14,
                   "short EA3 file");
  }
}

class Ea3FileTest : public qel::test::TempFolderTest {
 protected:
  // Returns the path as a string because the calls under test take a char pointer. The caller
  // keeps that string while it uses c_str().
  std::string file(const std::string& name, const Bytes& bytes) {
    const auto p = path(name);
    writeBytes(p, bytes);
    return p.string();
  }
};

// The message of a failed file call: the path, then the system text.
std::string systemText(const std::string& path, std::uint32_t error) {
  // Asking the library for the text keeps the expectation independent of the wording for each
  // error number.
  return path + ": [Win32] " + LastErrorString(error).GetErrorMessage();
}

TEST_F(Ea3FileTest, LoadsBehindTheTagWithEveryOutput) {
  const Bytes tag = tagHead("ID3", 0x10, {0, 0, 2, 1}, 277);
  // The file has 277 + 96 + 1000 bytes. The data size counts what follows the header, so it must
  // come out as 1000.
  const Bytes content = concat(concat(tag, headerBytes()), Bytes(1000, 0x33));
  const std::string p = file("tagged.ea3", content);
  std::uint32_t end = 0, dataSize = 0, id3Size = 0;
  const Ea3::Header h(p.c_str(), &end, &dataSize, &id3Size);
  EXPECT_EQ(end, 373u);
  EXPECT_EQ(dataSize, 1000u);
  EXPECT_EQ(id3Size, 277u);
  EXPECT_EQ(0, std::memcmp(h.data(), content.data() + 277, 96));
  EXPECT_TRUE(h.verify());
  // Every output may be left out.
  Ea3::Header again;
  again.init(p.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(0, std::memcmp(again.data(), h.data(), 96));
}

TEST_F(Ea3FileTest, AllZeroHeaderLoadsButDoesNotVerify) {
  const std::string p = file("zero.ea3", Bytes(96, 0));
  // The outputs start at 7 so that the zeros expected below must really have been written by the
  // load.
  std::uint32_t end = 0, dataSize = 7, id3Size = 7;
  Ea3::Header h(p.c_str(), &end, &dataSize, &id3Size);
  EXPECT_EQ(end, 96u);
  EXPECT_EQ(dataSize, 0u);
  EXPECT_EQ(id3Size, 0u);
  // Loading does not judge the content; a caller that needs a valid header has to ask verify().
  EXPECT_FALSE(h.verify());
}

TEST_F(Ea3FileTest, LoadFailures) {
  struct Case {
    const char* name;
    bool create;
    Bytes content;
    std::int32_t code;
    std::uint32_t error;
  };
  // A file that cannot be opened gives code 22, here with system error 2 for a missing file. One
  // that ends before the header is complete gives 19 with error 38, end of file. In the partial
  // case the tag takes 10 + 22 = 32 bytes and 95 follow, one too few.
  const Case cases[] = {
      {"missing file", false, {}, 22, 2},
      {"empty file", true, {}, 19, 38},
      {"9 bytes", true, Bytes(9, 0), 19, 38},
      {"header cut short", true, concat(Bytes(32, 0), Bytes(40, 1)), 19, 38},
      {"tag and part of a header", true, tagHead("ID3", 0, {0, 0, 0, 22}, 32 + 95), 19, 38},
      {"tag claiming more than the file", true, tagHead("ID3", 0x10, {0x7F, 0x7F, 0x7F, 0x7F}, 200),
       19, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case, taken from its address in the array, gives each one a file name of
    // its own.
    const std::string p = path(std::string("f_") + std::to_string(&c - cases)).string();
    if (c.create) writeBytes(p, c.content);
    expectQelError([&] { Ea3::Header h(p.c_str(), nullptr, nullptr, nullptr); }, c.code,
                   systemText(p, c.error));
  }
  // The cast gives the null a type, so the call is clearly one with a narrow path. The message
  // shows "(null)" in place of the path, with error 87, invalid parameter.
  expectQelError(
      [] { Ea3::Header h(static_cast<const char*>(nullptr), nullptr, nullptr, nullptr); }, 22,
      systemText("(null)", 87));
}

TEST_F(Ea3FileTest, UpdateRewritesOnlyTheHeader) {
  const Bytes tag(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32);
  // The old header is deliberately not a valid one: updateHeader() replaces the 96 bytes behind
  // the tag without checking what they were.
  const Bytes before = concat(concat(tag, headerBytes(false, 0x10)), Bytes(500, 0x77));
  const std::string p = file("update.ea3", before);
  Ea3::Header h;
  h.reset();
  h.setOv3Param(Ov3::getParam(5));
  Ea3::updateHeader(p.c_str(), h);
  const Bytes after = readBytes(p);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(0, std::memcmp(after.data(), before.data(), 32));
  EXPECT_EQ(0, std::memcmp(after.data() + 32, h.data(), 96));
  // The data start at 32 + 96 = 128 and must be the same bytes at the same place.
  EXPECT_EQ(0, std::memcmp(after.data() + 128, before.data() + 128, 500));
  EXPECT_EQ(Ea3::Header(p.c_str(), nullptr, nullptr, nullptr).getOv3Mode(), 5);
}

TEST_F(Ea3FileTest, RewriteChangesTheHeaderInPlaceOrNothing) {
  const Bytes tag(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32);
  const Bytes before = concat(concat(tag, headerBytes(true, 0x10)), Bytes(300, 0x77));
  const std::string p = file("rewrite.ea3", before);
  const std::uint32_t tagSize = Ea3::rewriteHeader(p.c_str(), [](Ea3::Header& h) {
    // The pattern puts 0x10 + 52 at offset 52, which proves that the callback receives the header
    // read from the file and not a fresh one.
    EXPECT_EQ(h.reserved52[0], 0x10 + 52);
    h.setOv3Param(Ov3::getParam(5));
  });
  EXPECT_EQ(tagSize, 32u);
  Bytes expected = before;
  // The same change is applied to a header loaded from memory. Bytes that setOv3Param() leaves
  // alone must therefore survive the rewrite.
  Ea3::Header changed(before.data(), static_cast<std::uint32_t>(before.size()), nullptr);
  changed.setOv3Param(Ov3::getParam(5));
  std::memcpy(expected.data() + 32, changed.data(), 96);
  EXPECT_EQ(readBytes(p), expected);

  // No header to rewrite, or a change that throws: not a byte is written.
  const struct {
    const char* name;
    Bytes content;
  } refused[] = {
      {"empty", {}},
      {"text", Bytes(200, 'a')},
      {"header of another kind", concat(tag, headerBytes(false))},
      {"tag past the end", tagHead("ID3", 0, {0, 0, 0x7f, 0}, 200)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string q = file(c.name, c.content);
    bool called = false;
    expectQelError([&] { Ea3::rewriteHeader(q.c_str(), [&](Ea3::Header&) { called = true; }); }, 14,
                   "no EA3 header");
    // The callback must not run when there is no header, since its caller could take the call for
    // success.
    EXPECT_FALSE(called);
    EXPECT_EQ(readBytes(q), c.content);
  }
  // The callback changes its header before it throws. The exception must come through with its own
  // type, and the file must still hold the result of the first rewrite.
  EXPECT_THROW(Ea3::rewriteHeader(p.c_str(),
                                  [](Ea3::Header& h) {
                                    h.reserved52[0] = 0;
                                    throw std::runtime_error("changed my mind");
                                  }),
               std::runtime_error);
  EXPECT_EQ(readBytes(p), expected);
  expectQelError([] { Ea3::rewriteHeader(nullptr, [](Ea3::Header&) {}); }, 22,
                 systemText("(null)", 87));
}

TEST_F(Ea3FileTest, UpdateRefusalsLeaveTheFileAlone) {
  Ea3::Header h;
  h.reset();
  struct Case {
    const char* name;
    Bytes content;
    std::int32_t code;
    std::uint32_t error;
  };
  // The empty file fails with code 19, the others with 21 because the header would not fit inside
  // the file. An update never makes a file longer, so 95 bytes behind the tag are refused.
  const Case cases[] = {
      {"empty file", {}, 19, 38},
      {"tag claiming 512 MiB", tagHead("ID3", 0x10, {0x7F, 0x7F, 0x7F, 0x7F}, 300), 21, 38},
      {"tag past the end", tagHead("ea3", 0, {0, 0, 1, 0}, 100), 21, 38},
      {"no room for the header behind the tag", tagHead("ID3", 0, {0, 0, 0, 22}, 32 + 95), 21, 38},
      {"no tag and 95 bytes", Bytes(95, 0x20), 21, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = file(std::string("u_") + std::to_string(&c - cases), c.content);
    expectQelError([&] { Ea3::updateHeader(p.c_str(), h); }, c.code, systemText(p, c.error));
    EXPECT_EQ(readBytes(p), c.content);
  }
  const std::string missing = path("missing.ea3").string();
  expectQelError([&] { Ea3::updateHeader(missing.c_str(), h); }, 22, systemText(missing, 2));
  // An update must not create the file it was asked to change.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Exactly room for the header behind the tag is enough.
  const Bytes exact = tagHead("ID3", 0, {0, 0, 0, 22}, 32 + 96);
  const std::string p = file("exact.ea3", exact);
  Ea3::updateHeader(p.c_str(), h);
  EXPECT_EQ(readBytes(p).size(), exact.size());
}

TEST_F(Ea3FileTest, RecognisesEa3Files) {
  // Apart from the three letters everything is 0xCC, so a positive answer can rest on nothing but
  // the id.
  Bytes onlyMagic(96, 0xCC);
  std::memcpy(onlyMagic.data(), "EA3", 3);
  struct Case {
    const char* name;
    bool create;
    Bytes content;
    bool result;
  };
  // The recogniser looks for the id behind the tag but needs room for the whole header: 32 + 95
  // bytes are refused and 32 + 96 accepted.
  const Case cases[] = {
      {"missing file", false, {}, false},
      {"empty file", true, {}, false},
      {"shorter than tag and header", true,
       concat(Bytes(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32),
              Bytes(onlyMagic.begin(), onlyMagic.end() - 1)),
       false},
      {"tag then EA3, nothing else checked", true,
       concat(Bytes(Ovp::emptyId3Tag, Ovp::emptyId3Tag + 32), onlyMagic), true},
      {"EA3 without a tag", true, concat(headerBytes(), Bytes(10, 0)), true},
      {"EA4", true,
       Bytes{'E', 'A', '4', 1, 0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0,   0,   0,   0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0,   0,   0,   0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0,   0,   0,   0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false},
      {"tag claiming 512 MiB", true, tagHead("ID3", 0x10, {0x7F, 0x7F, 0x7F, 0x7F}, 300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(std::string("q_") + std::to_string(&c - cases)).string();
    if (c.create) writeBytes(p, c.content);
    EXPECT_EQ(Ea3::isQLAFile(p.c_str()), c.result);
  }
  // A null path or a folder gives false as well, where loading a null path throws.
  EXPECT_FALSE(Ea3::isQLAFile(nullptr));
  EXPECT_FALSE(Ea3::isQLAFile(folder().string().c_str()));
}

TEST_F(Ea3FileTest, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  // A FIFO without a writer would block a read for ever; devices never end.
  const std::string fifo = path("header.fifo").string();
  // Opening the FIFO with no writer could wait for ever, so a mistake here would show as a hanging
  // test, not as a failed one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(Ea3::isQLAFile(p.c_str()));
    expectQelError([&] { Ea3::Header h(p.c_str(), nullptr, nullptr, nullptr); }, 22,
                   systemText(p, win32::ERROR_INVALID_FUNCTION));
  }
  Ea3::Header h;
  h.reset();
  // Written out by hand because the code alone is checked here, not the message. The added failure
  // covers a call that returns normally.
  try {
    Ea3::updateHeader(fifo.c_str(), h);
    ADD_FAILURE() << "a FIFO took a header";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 22) << e.what();
  }
}

TEST_F(Ea3FileTest, UpdateFailsWhileAnotherProcessHoldsTheFile) {
  const Bytes content = concat(headerBytes(), Bytes(64, 0x55));
  const std::string p = file("held.ea3", content);
  Ea3::Header h;
  h.reset();
  h.setOv3Param(Ov3::getParam(2));
  {
    Child reader({"hold-open", p, "reader"});
    // The child must have the file open before the update is tried; without this wait the update
    // could come first and succeed.
    ASSERT_TRUE(reader.waitReady());
    // System error 32 is the sharing violation. The content is compared next, because a refused
    // update must not have written part of the header.
    expectQelError([&] { Ea3::updateHeader(p.c_str(), h); }, 22, systemText(p, 32));
    EXPECT_EQ(readBytes(p), content);
    // Readers may share with a reader, and the recogniser tolerates anyone.
    std::uint32_t end = 0;
    EXPECT_NO_THROW(Ea3::Header(p.c_str(), &end, nullptr, nullptr));
    EXPECT_EQ(end, 96u);
    EXPECT_TRUE(Ea3::isQLAFile(p.c_str()));
    reader.send("done");
    // Waiting for the reader to end releases its hold before the writer child opens the same file.
    EXPECT_EQ(reader.wait(), 0);
  }
  {
    Child writer({"hold-open", p, "writer"});
    ASSERT_TRUE(writer.waitReady());
    // A reader does not let writers in, so it cannot open a file a writer holds.
    expectQelError([&] { Ea3::Header(p.c_str(), nullptr, nullptr, nullptr); }, 22,
                   systemText(p, 32));
    EXPECT_TRUE(Ea3::isQLAFile(p.c_str()));
    writer.send("done");
    EXPECT_EQ(writer.wait(), 0);
  }
  // Once nobody holds it the update goes through, here from another process.
  EXPECT_EQ(qel::test::runChild({"ea3-update", p}), 0);
  // The child wrote a plain reset header, so that is what is expected here and not h, whose
  // parameters were changed above.
  Ea3::Header fresh;
  fresh.reset();
  EXPECT_EQ(0, std::memcmp(readBytes(p).data(), fresh.data(), 96));
}

TEST_F(Ea3FileTest, ChildUpdateFailsWhileThisProcessReads) {
  const std::string p = file("mine.ea3", concat(headerBytes(), Bytes(8, 0)));
  // Sharing for reading alone lets other readers in but keeps the child's update from opening the
  // file to write.
  win32::HANDLE mine = win32::CreateFileA(p.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ,
                                          nullptr, win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, win32::INVALID_HANDLE_VALUE);
  // The child's exit status carries the error code, 22 for the failed open. This check does not
  // end the test on failure, so the handle below is still closed.
  EXPECT_EQ(qel::test::runChild({"ea3-update", p}), 22);
  win32::CloseHandle(mine);
  // The same command succeeds once the handle is closed, so the open handle was the reason for the
  // refusal.
  EXPECT_EQ(qel::test::runChild({"ea3-update", p}), 0);
}

}  // namespace
