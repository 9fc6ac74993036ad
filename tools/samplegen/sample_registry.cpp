/*
 * Collects sample makers by family name and runs them on request to build the full list of
 * samples. Registration only stores the maker, so no sample bytes exist until allSamples calls it.
 * The append helpers add to the end of the caller's vector, so a maker lays out a file front to
 * back.
 */
#include "sample_registry.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qel::samplegen {
namespace {

std::map<std::string, SampleMaker>& families() {
  // Built on first use, so registrations from static initializers in other source files find a
  // live map whatever order they run in.
  static std::map<std::string, SampleMaker> map;
  return map;
}

}  // namespace

bool registerSampleFamily(std::string family, SampleMaker maker) {
  // A repeated family name keeps the first maker, and the result is still true.
  families().emplace(std::move(family), std::move(maker));
  return true;
}

std::vector<Sample> allSamples() {
  std::vector<Sample> all;
  // The map iterates in name order, so the output order doesn't depend on registration order.
  for (const auto& [family, maker] : families()) {
    for (Sample& sample : maker()) all.push_back(std::move(sample));
  }
  return all;
}

void appendText(std::vector<std::uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendRiffChunk(std::vector<std::uint8_t>& out, const char* id,
                     const std::vector<std::uint8_t>& body) {
  appendText(out, id);
  appendLe32(out, static_cast<std::uint32_t>(body.size()));
  appendBytes(out, body);
  // RIFF chunks start on even offsets; the size above leaves this pad byte out.
  if (body.size() % 2 == 1) out.push_back(0);
}

std::vector<std::uint8_t> riffFile(const char* form, const std::vector<std::uint8_t>& chunks) {
  std::vector<std::uint8_t> out;
  appendText(out, "RIFF");
  // The size covers the form type and the chunks, not the 8 bytes before them.
  appendLe32(out, static_cast<std::uint32_t>(4 + chunks.size()));
  appendText(out, form);
  appendBytes(out, chunks);
  return out;
}

void appendSynchsafe(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Seven bits go in each byte, so 1014 becomes 00 00 07 76; bits above the 28th are dropped.
  for (int shift = 21; shift >= 0; shift -= 7)
    out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

std::vector<std::uint8_t> id3v2Tag(const std::string& title, bool footer) {
  std::vector<std::uint8_t> frame;
  appendText(frame, "TIT2");
  // Counts the encoding byte and the title, not the 10-byte frame header.
  appendBe32(frame, static_cast<std::uint32_t>(title.size() + 1));
  frame.push_back(0);  // flags
  frame.push_back(0);
  frame.push_back(0);  // ISO-8859-1
  appendText(frame, title.c_str());
  // A little padding, as taggers leave.
  frame.resize(frame.size() + 16, 0);

  std::vector<std::uint8_t> out;
  appendText(out, "ID3");
  out.push_back(footer ? 4 : 3);  // a footer needs version 4
  out.push_back(0);
  out.push_back(footer ? 0x10 : 0x00);
  // The tag size includes padding but neither header nor footer: a 15-character title gives 42.
  appendSynchsafe(out, static_cast<std::uint32_t>(frame.size()));
  appendBytes(out, frame);
  if (footer) {
    appendText(out, "3DI");
    out.push_back(4);
    out.push_back(0);
    out.push_back(0x10);
    appendSynchsafe(out, static_cast<std::uint32_t>(frame.size()));
  }
  return out;
}

}  // namespace qel::samplegen
