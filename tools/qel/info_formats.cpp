/*
 * Finds the format of a file by offering it to the registered recognisers in ascending order until
 * one accepts. Registration only appends, so describeFile sorts the list before it searches.
 * textRecord finds the entry again by the record's format name and drops the keys meant for JSON
 * alone.
 */
#include "info_formats.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <qelutils/exception.h>

namespace qel::tool {
namespace {

struct Entry {
  int order;
  std::string name;
  Recogniser recogniser;
  std::vector<std::string> jsonOnly;
};

std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}

}  // namespace

// A plain cast would wrap: 4294967297 bytes would become 1.
std::uint32_t clampedSize(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bytes.size(), std::numeric_limits<std::uint32_t>::max()));
}

bool registerInfoFormat(int order, std::string name, Recogniser recogniser,
                        std::vector<std::string> jsonOnly) {
  entries().push_back({order, std::move(name), std::move(recogniser), std::move(jsonOnly)});
  return true;
}

Json textRecord(const Json& record) {
  Json shown = record;
  for (const Entry& entry : entries()) {
    if (!record.contains("format") || record["format"] != entry.name) continue;
    for (const std::string& key : entry.jsonOnly) shown.erase(key);
  }
  return shown;
}

Json describeFile(const InfoInput& input) {
  auto& list = entries();
  // Stable, so formats of equal order keep the order in which they were registered.
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  for (const Entry& entry : list) {
    // Fresh for each recogniser, so keys written by one that then refuses are dropped.
    Json details = Json::object();
    if (entry.recogniser(input, details)) {
      Json record{{"file", input.path}, {"format", entry.name}};
      for (auto& [key, value] : details.items()) record[key] = value;
      return record;
    }
  }
  throw QELExceptionImpl(QelError::InvalidData, nullptr, "not a recognised audio header", nullptr,
                         __LINE__);
}

}  // namespace qel::tool
