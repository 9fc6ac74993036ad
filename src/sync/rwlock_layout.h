// The shared block of a reader/writer lock by shared memory (named name + "_DATA_LOCK"): six
// native 32-bit words. Its version changes with any change of what a word means, so processes
// of two library versions never share one block they read differently.
#pragma once

#include <cstdint>

namespace qel::detail::rwlock {

inline constexpr std::uint32_t kMagic = 0x4C575251;  // "QRWL" little-endian
// 1 was a semaphore (the data lock) beside a separate reader count block ("_COUNT").
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kBlockSize = 24;
// Word indexes.
inline constexpr int kMagicWord = 0;
inline constexpr int kVersionWord = 1;
inline constexpr int kStateWord = 2;  // the writer bit and the readers' count
// Readers and writers asleep on the state word.
inline constexpr int kReadSleepersWord = 3;
inline constexpr int kWriteSleepersWord = 4;
// 1 while a writer woken to take the lock has not yet looked: no further writer is woken (one
// killed before it looks costs the other sleepers their periodic wake, at most 200 ms).
inline constexpr int kWriterWokenWord = 5;

inline constexpr std::uint32_t kWriter = 0x80000000;
inline constexpr std::uint32_t kReaders = 0x7FFFFFFF;

}  // namespace qel::detail::rwlock
