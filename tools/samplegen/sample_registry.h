// The sample families that qel_samplegen writes: each format family registers its files from
// a file of its own (mpeg_samples.cpp, ...), so adding a family touches no other file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel::samplegen {

// One file: its name under samples/ and its bytes.
struct Sample {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Makes a family's files; must give the same bytes on every run and machine.
using SampleMaker = std::function<std::vector<Sample>()>;

// Adds a family; call from a static initialiser in the family's own file.
bool registerSampleFamily(std::string family, SampleMaker maker);

// Every registered family's files, families in name order.
std::vector<Sample> allSamples();

// Little helpers for building files byte by byte.
void appendText(std::vector<std::uint8_t>& out, const char* text);
void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t v);
void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v);
void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v);
void appendBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes);
// A RIFF chunk: id, little-endian size, body and a pad byte when the size is odd.
void appendRiffChunk(std::vector<std::uint8_t>& out, const char* id,
                     const std::vector<std::uint8_t>& body);
// A RIFF file of form type `form` around already built chunks.
std::vector<std::uint8_t> riffFile(const char* form, const std::vector<std::uint8_t>& chunks);
// Four bytes of 7 bits each, most significant first, as ID3v2 stores a size.
void appendSynchsafe(std::vector<std::uint8_t>& out, std::uint32_t v);
// An ID3v2.3 tag holding one text frame "TIT2" with `title`, sizes in synchsafe form.
std::vector<std::uint8_t> id3v2Tag(const std::string& title, bool footer = false);

}  // namespace qel::samplegen
