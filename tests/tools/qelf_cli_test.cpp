// qel info on QELF files, qel qelf new, qel hexdump and qel ber.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include <qelutils/hexdump.h>
#include <qelutils/qelf.h>

#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;
using qel::test::QelRun;
using qel::test::sample;
using qel::tool::Json;

// Twenty octets as 40 hex digits, the length that --cid takes.
const std::string kCid = "000102030405060708090a0b0c0d0e0f10111213";

TEST(QelfInfoTest, EverySampleWithItsCodecView) {
  struct Case {
    const char* file;
    const char* type;
    const char* field;  // one field of the codec view
    std::uint32_t value;
    bool hasDuration;
  };
  // Only the first entry names Case: the loop takes the list's element type from it, and the other
  // braces are converted to that type.
  for (const Case& c : {Case{"qelf_ov3.qelf", "OV3", "suSize", 384, true},
                        {"qelf_mp3.qelf", "MP3", "samplingFrequency", 44100, false},
                        {"qelf_ovx.qelf", "OVX", "suSize", 744, true},
                        {"qelf_lpcm.qelf", "LPCM", "suSize", 64, true}}) {
    SCOPED_TRACE(c.file);
    const Json r = qelJson({"info", "--json", sample(c.file)});
    EXPECT_EQ(r["format"], "qelf");
    EXPECT_EQ(r["contentType"], c.type);
    EXPECT_EQ(r["version"], 1002);
    EXPECT_EQ(r["codecInfo"][c.field], c.value);
    EXPECT_EQ(r["dataComplete"], true);
    // The MP3 sample must have no durationSeconds at all; a zero in its place would fail.
    EXPECT_EQ(r.contains("durationSeconds"), c.hasDuration);
  }
  // The LPCM sample is a tenth of a second: 17640 bytes of 44100 Hz 16-bit stereo.
  const Json lpcm = qelJson({"info", "--json", sample("qelf_lpcm.qelf")});
  // In units of 100 ns: 17640 bytes at 44100 * 4 bytes a second are 0.1 s, or 1000000 units.
  EXPECT_EQ(lpcm["duration100ns"], 1000000);
  // Whole units only: 17640 / 64 gives 275, and the 40 bytes left over are not counted.
  EXPECT_EQ(lpcm["totalSu"], 17640 / 64);
}

class QelfCliTest : public qel::test::TempFolderTest {};

// Writes a file with every option and reads it back with info, then replaces it, then checks that
// refused calls leave it alone. The header is 90 bytes in each case, so the data starts at offset
// 90 and the file's size is 90 plus the data.
TEST_F(QelfCliTest, NewWritesAFileThatReadsBack) {
  const std::string out = path("new.qelf").string();
  const std::string data = sample("mpeg1_layer1.mp1");
  const Json written =
      qelJson({"qelf", "new", "--mode", "5", "--content-size", "3072", "--cid", kCid, "--mac",
               "a0:a1:a2:a3:a4:a5:a6:a7", "--data", data, "-o", out, "--json"});
  const Json r = qelJson({"info", "--json", out});
  EXPECT_EQ(r["cid"], "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13");
  EXPECT_EQ(r["mac"], "a0 a1 a2 a3 a4 a5 a6 a7");
  EXPECT_EQ(r["contentSize"], 3072);
  EXPECT_EQ(r["dataOffset"], 90);
  const auto dataSize = qel::test::readBytes(data).size();
  EXPECT_EQ(r["dataLength"], dataSize);
  EXPECT_EQ(written["size"], 90 + dataSize);
  EXPECT_EQ(qel::test::readBytes(out).size(), 90 + dataSize);

  // Without data the header says so; the old file is replaced whole.
  qelJson({"qelf", "new", "--mode", "16", "--content-size", "0", "--cid", kCid, "--mac",
           "0001020304050607", "-o", out, "--json"});
  // The file had data behind its header before; exactly 90 bytes shows that nothing of it is left.
  EXPECT_EQ(qel::test::readBytes(out).size(), 90u);
  EXPECT_EQ(qelJson({"info", "--json", out})["contentType"], "LPCM");

  // Mode 30 is a well-formed argument that the command itself turns down, hence status 1. The two
  // calls after it fail as wrong usage with status 2: a cid of two octets, and a content size of
  // 2147483648, one past the largest signed 32-bit number.
  QelRun run = qel({"qelf", "new", "--mode", "30", "--content-size", "0", "--cid", kCid, "--mac",
                    "0001020304050607", "-o", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("OV3, OVX or LPCM"), std::string::npos) << run.err;
  EXPECT_EQ(qel({"qelf", "new", "--mode", "5", "--content-size", "0", "--cid", "0011", "--mac",
                 "0001020304050607", "-o", out})
                .status,
            2);
  EXPECT_EQ(qel({"qelf", "new", "--mode", "5", "--content-size", "2147483648", "--cid", kCid,
                 "--mac", "0001020304050607", "-o", out})
                .status,
            2);
  // Still the 90-byte file from before: none of the three refused calls cut or removed it.
  EXPECT_EQ(qel::test::readBytes(out).size(), 90u);
}

TEST_F(QelfCliTest, HexdumpIsTheLibrarysDumpWithFileOffsets) {
  std::vector<std::uint8_t> bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 40);
  const std::string file = path("bytes.bin").string();
  qel::test::writeBytes(file, bytes);
  std::string expected;
  qelhexdump(expected, bytes.data(), 100, 16);
  QelRun run = qel({"hexdump", file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);

  // Byte i holds i + 40, so offset 90 (0x5A) holds 130, or 0x82. Six bytes at width 4 make two
  // lines, the second at 0x5E and padded so that its text column lines up.
  run = qel({"hexdump", file, "--offset", "90", "--width", "4", "--length", "6"});
  EXPECT_EQ(run.out, "0000005A| 82 83 84 85 | ....\n0000005E| 86 87       | ..\n");
  // An offset past the end gives no lines, while a width of 0 is a usage error.
  EXPECT_EQ(qel({"hexdump", file, "--offset", "500"}).out, "");
  EXPECT_EQ(qel({"hexdump", file, "--width", "0"}).status, 2);
  run = qel({"hexdump", path("missing").string()});
  EXPECT_EQ(run.status, 1);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(run.err.rfind("qel: " + path("missing").string() + ": ", 0), 0u) << run.err;
  // Twenty bytes at the default width of 16 make one full line and one of four bytes.
  const Json lines = qelJson({"hexdump", file, "--json", "--length", "20"});
  EXPECT_EQ(lines["lines"].size(), 2u);
}

// The tool builds the dump itself, for speed: the same lines as the library's, for every byte
// value, every kind of line width and a short last line; offsets past 4 GiB and standard input.
TEST_F(QelfCliTest, HexdumpMatchesTheLibraryAndTakesLargeOffsetsAndStandardInput) {
  std::vector<std::uint8_t> bytes(256 * 3 + 5);
  // 7 is odd, so i * 7 modulo 256 runs through every byte value once in each 256 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::string file = path("all.bin").string();
  qel::test::writeBytes(file, bytes);
  // The file is 773 bytes: widths 7, 16 and 33 leave 3, 5 and 14 bytes for the last line, width 1
  // leaves none, and 4096 puts the whole file on one short line.
  for (const std::uint32_t width : {1u, 7u, 16u, 33u, 4096u}) {
    SCOPED_TRACE(width);
    std::string expected;
    qelhexdump(expected, bytes.data(), static_cast<std::uint32_t>(bytes.size()), width);
    EXPECT_EQ(qel({"hexdump", file, "--width", std::to_string(width)}).out, expected);
  }
  EXPECT_EQ(qel({"hexdump", file, "--length", "0"}).out, "");

  // A sparse file past 4 GiB: 64-bit offsets, and the column grows past eight digits.
  const std::string large = path("large.bin").string();
  // Creates the file with one byte; the temporary stream is closed at the end of the statement,
  // before the file is grown.
  std::ofstream(large, std::ios::binary).put(0);
  std::filesystem::resize_file(large, (std::uint64_t{5} << 30));
  {
    // Opened for reading and writing, because opening for writing alone would empty the file.
    std::fstream at(large, std::ios::in | std::ios::out | std::ios::binary);
    at.seekp(std::streamoff{1} << 32);
    at.write("QEL!", 4);
  }
  // Starts one byte before 4 GiB, at 0xFFFFFFFF, and reads across the boundary: one zero byte,
  // then the four written at 4294967296. An offset cut to 32 bits would show zeros.
  EXPECT_EQ(qel({"hexdump", large, "--offset", "4294967295", "--length", "5", "--width", "8"}).out,
            "FFFFFFFF| 00 51 45 4C 21          | .QEL!\n");

  // Goes through the real binary, since "-" needs a real standard input; the file is redirected
  // into it.
  const auto piped =
      qel::test::runQelBinary({"hexdump", "-", "--offset", "3", "--width", "4"}, folder(), file);
  EXPECT_EQ(piped.status, 0) << piped.err;
  std::string expected;
  qelhexdump(expected, bytes.data() + 3, 4, 4);
  // The library numbers its dump from 0 because it is handed a pointer to the fourth byte. Its
  // eight offset digits are replaced by 00000003, and only the first line is compared.
  EXPECT_EQ(piped.out.substr(0, expected.size()), "00000003" + expected.substr(8));
}

// Offsets count from the start of the file: two SEQUENCE headers of 2 octets and a first element
// of 2 + 7 octets put the version, 1002, at 13. The marker that closes an indefinite length is
// listed as an element of its own.
TEST_F(QelfCliTest, BerShowsTheElementTree) {
  const Json tree = qelJson({"ber", "--json", sample("qelf_ov3.qelf")});
  const Json& outer = tree["elements"][0];
  EXPECT_EQ(outer["name"], "SEQUENCE");
  EXPECT_EQ(outer["lengthForm"], "indefinite");
  const Json& inner = outer["elements"][0]["elements"];
  EXPECT_EQ(inner[0]["value"], "66 71 75 65 6c 42 41");
  EXPECT_EQ(inner[1]["value"], 1002);
  EXPECT_EQ(inner[1]["offset"], 13);
  EXPECT_EQ(inner.back()["name"], "end-of-contents");
  EXPECT_EQ(outer["elements"][2]["lengthForm"], "long");

  const std::string cut = path("cut.ber").string();
  // An indefinite SEQUENCE, and at offset 2 an INTEGER that claims 4 octets where only one
  // follows.
  qel::test::writeBytes(cut, {0x30, 0x80, 0x02, 0x04, 0x01});
  const QelRun run = qel({"ber", cut});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("element at offset 2: length 4 runs past the end"), std::string::npos)
      << run.err;
  // Nesting is bounded, however deep the file goes.
  qel::test::writeBytes(cut, std::vector<std::uint8_t>(2000, 0x30));
  EXPECT_EQ(qel({"ber", cut}).status, 1);
}

// Tags whose low five bits are all set go on in further octets; the tree agrees with
// openssl asn1parse element by element (offset, depth, length), where openssl is installed.
TEST_F(QelfCliTest, BerReadsMultiOctetTagsAsOpensslDoes) {
  // After a first octet with its low five bits set, each further octet adds seven bits to the
  // number, and its top bit says that another follows. So 9f 64 is 100, and 7f 87 68 is 7 * 128 +
  // 104 = 1000. The SEQUENCE lengths 0x0b and 0x09 cover exactly the elements inside them.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0x9f, 0x64, 0x01, 0x05},
      {0x30, 0x0b, 0x9f, 0x64, 0x01, 0x05, 0xbf, 0x81, 0x00, 0x03, 0x02, 0x01, 0x07},
      {0x30, 0x09, 0x9f, 0x21, 0x01, 0x05, 0x04, 0x01, 0x1d, 0x05, 0x00},
      {0x7f, 0x87, 0x68, 0x00, 0xdf, 0x1f, 0x00},
  };
  const std::string file = path("tags.ber").string();
  // Writes one row per element, parent before children, which is the order asn1parse prints them
  // in. The lambda is passed to itself as self because its own name cannot be used inside it while
  // its type is still being deduced.
  const auto flatten = [](const Json& list, int depth, auto& self,
                          std::vector<std::string>& rows) -> void {
    for (const Json& e : list) {
      rows.push_back(std::to_string(e["offset"].get<int>()) + " " + std::to_string(depth) + " " +
                     std::to_string(e["length"].get<int>()));
      if (e.contains("elements")) self(e["elements"], depth + 1, self, rows);
    }
  };
  const bool openssl = std::system("command -v openssl >/dev/null") == 0;
  for (const auto& bytes : inputs) {
    qel::test::writeBytes(file, bytes);
    const Json tree = qelJson({"ber", "--json", file});
    std::vector<std::string> ours;
    flatten(tree["elements"], 0, flatten, ours);
    if (bytes[0] == 0x9f) {
      EXPECT_EQ(tree["elements"][0]["name"], "[100]");
    }
    if (!openssl) continue;
    const auto parsed =
        qel::test::runProgram("openssl", {"asn1parse", "-inform", "DER", "-in", file}, folder());
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    std::vector<std::string> theirs;
    std::istringstream lines(parsed.out);
    for (std::string line; std::getline(lines, line);) {
      int offset = 0, depth = 0, header = 0, length = 0;
      // Only lines that give all four numbers count as elements. The header length has to be read
      // to reach the length after it, but is not compared.
      if (std::sscanf(line.c_str(), " %d:d=%d hl=%d l=%d", &offset, &depth, &header, &length) ==
          4) {
        theirs.push_back(std::to_string(offset) + " " + std::to_string(depth) + " " +
                         std::to_string(length));
      }
    }
    EXPECT_EQ(ours, theirs) << parsed.out;
  }
  // The file still holds the last input of the loop, whose first tag is APPLICATION 1000. The raw
  // tag octets are shown beside the number.
  const auto named = qel({"ber", file});
  EXPECT_NE(named.out.find("APPLICATION 1000 (0x7f8768) length 0"), std::string::npos) << named.out;
  // Six octets of seven bits each: 0x90 contributes 16, and the five after it shift that by 35
  // bits to 2^39, too large for 32 bits.
  qel::test::writeBytes(file, {0x9f, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00});
  EXPECT_NE(qel({"ber", file}).err.find("a tag number past 32 bits"), std::string::npos);
  // The top bit of 0x81 announces another tag octet, but the file ends there.
  qel::test::writeBytes(file, {0x9f, 0x81});
  EXPECT_NE(qel({"ber", file}).err.find("ends inside the element's tag"), std::string::npos);
  // Skipping comes last, so that the checks that need no openssl have run by then.
  if (!openssl) GTEST_SKIP() << "openssl is not installed: the trees were not compared with it";
}

// The data file is copied a piece at a time: a 128 MiB one goes into a new file under an
// address-space limit of 120 MB, which holding it (or mapping it) would pass.
TEST_F(QelfCliTest, QelfNewStreamsItsData) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  // Asked in a nested #if because a compiler without __has_feature could not parse the call, even
  // behind a defined() test in the same condition.
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit allows";
#endif
#endif
  const std::string data = path("data.bin").string();
  std::ofstream(data, std::ios::binary).put(0);
  std::filesystem::resize_file(data, std::uint64_t{128} << 20);  // sparse: nothing on disk
  {
    // Marks the very end of the data, so that a copy that stops early or loses its last piece is
    // noticed.
    std::fstream end(data, std::ios::in | std::ios::out | std::ios::binary);
    end.seekp((std::streamoff{128} << 20) - 4);
    end.write("LAST", 4);
  }
  const std::string out = path("big.qelf").string();
  // ulimit -v counts in KiB: 120000 is less than the 131072 KiB of the data alone. The limit is
  // set in a shell of its own, so it binds the qel program and not this test.
  std::string command = "ulimit -v 120000; exec " + qel::test::shellQuote(qel::test::qelBinary());
  for (const char* arg : {"qelf", "new", "--mode", "5", "--content-size", "10", "--cid",
                          "00112233445566778899aabbccddeeff00112233", "--mac", "0001020304050607",
                          "--json", "--data"}) {
    // These words hold nothing special to a shell and go in unquoted; the two paths are quoted
    // below.
    command += std::string(" ") + arg;
  }
  command += " " + qel::test::shellQuote(data) + " -o " + qel::test::shellQuote(out);
  const auto run = qel::test::runProgram("sh", {"-c", command}, folder());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out)["dataLength"], 128u << 20);
  EXPECT_EQ(std::filesystem::file_size(out), 90 + (std::uint64_t{128} << 20));
  std::ifstream written(out, std::ios::binary);
  written.seekg(-4, std::ios::end);
  char last[4] = {};
  written.read(last, 4);
  EXPECT_EQ(std::string(last, 4), "LAST");
}

// qel info parses a QELF header as the library's path form does: a header that runs past the
// octets that form reads (long-form lengths make it 344 octets) is refused with the library's
// code 28, not shown.
TEST_F(QelfCliTest, InfoRefusesAHeaderThePathFormRefuses) {
  const std::string small = path("small.qelf").string();
  ASSERT_EQ(
      qel({"qelf", "new", "--mode", "5", "--content-size", "10", "--cid",
           "00112233445566778899aabbccddeeff00112233", "--mac", "0001020304050607", "-o", small})
          .status,
      0);
  std::vector<std::uint8_t> bytes = qel::test::readBytes(small);
  // Two nested SEQUENCEs, each with a header of one tag and one length octet, so their contents
  // start at byte 4. The rebuilding below relies on this.
  ASSERT_EQ(bytes[0], 0x30);
  ASSERT_EQ(bytes[2], 0x30);
  // Both SEQUENCE lengths in the long form with 127 length octets (all zero): valid BER to the
  // library's reader, 254 octets longer.
  std::vector<std::uint8_t> longForm = {0x30, 0xFF};
  // 0xFF stands for the long form with 127 length octets. Each header grows from 2 to 129 octets,
  // so the two add 254, and the data offset moves from 90 to 344.
  longForm.resize(2 + 127, 0x00);
  std::vector<std::uint8_t> grown = longForm;
  grown.insert(grown.end(), longForm.begin(), longForm.end());
  // Skips the two short headers that the long ones replace.
  grown.insert(grown.end(), bytes.begin() + 4, bytes.end());
  bytes = grown;
  const std::string large = path("large-header.qelf").string();
  qel::test::writeBytes(large, bytes);
  QelHeaderInfo info;
  parseQelFile(bytes.data(), static_cast<std::uint32_t>(bytes.size()), info);  // whole: fine
  EXPECT_EQ(info.dataOffset, 344u);
  // Widens the path one char at a time, which is right only for an ASCII path.
  const std::u16string wide(large.begin(), large.end());
  // The same bytes that the memory form has just accepted are refused by path, so the header's
  // length is what matters, not its contents.
  EXPECT_EQ(qel::test::thrown([&] { parseQelFile(wide.c_str(), info); }).first, 28);
  const QelRun run = qel({"info", large});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(large), std::string::npos) << run.err;
  // The file with the short header still passes, so the refusal comes from the longer one.
  EXPECT_EQ(qel({"info", small}).status, 0);
}

}  // namespace
