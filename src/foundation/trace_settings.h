// The trace settings of the process, read once on the first trace call.
#pragma once

#include <cstdint>
#include <string>

namespace qel::detail {

struct TraceSettings {
  std::uint32_t disabled = 0;
  std::uint32_t level = 0xFFFFFFFF;
  std::string modules;
  std::uint32_t maxFileSize = 10240;
  std::string folder;      // the trace file's folder
  std::string fileName;    // "qeltrace2.txt"
  std::string backupName;  // "qeltrace2.bak", in the same folder
};

// True when settings `s` let any call through (not disabled, level 1 to 3).
bool tracingOn(const TraceSettings& s);

// The process's settings once a trace call has read them, else null.
const TraceSettings* traceSettingsIfRead();

}  // namespace qel::detail
