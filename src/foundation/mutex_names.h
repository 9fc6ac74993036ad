// The names of the library's own cross-process mutexes: every process that loads any version
// of the library must use the same ones, so they never change.
#pragma once

namespace qel::detail {

// Serialises writers of the debug log in every process.
inline constexpr char kLogMutexName[] = "qellog-mutex_sm.taloma.com";
// Serialises writers of the trace file in every process.
inline constexpr char kTraceMutexName[] = "qeltrace2-mutex_sm.taloma.com";

}  // namespace qel::detail
