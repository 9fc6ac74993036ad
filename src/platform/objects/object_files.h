// The files of the object folder as the named objects' pieces use them: the lock bytes past
// the record (the gate and the holder slots), the checks that decide whether a file found under
// a name may be trusted, renewed or removed, and the temporary names of objects being made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace win32::detail {

// Lock bytes lie far past any data: the gate (held while joining or leaving) and one byte per
// holder slot. Record locks past the end of a file are allowed and cost no space.
inline constexpr off_t kGateByte = off_t{1} << 40;
inline constexpr off_t kSlotBase = kGateByte + 1;
// How long a join waits for the gate before giving up (ERROR_TIMEOUT).
inline constexpr auto kJoinWait = std::chrono::seconds(3);

// The bytes mapped for a record: its size rounded up to whole pages.
std::size_t recordMapBytes();

// Sets or clears an open-file-description lock without waiting; false with errno set.
bool setLock(int fd, short type, off_t start, off_t length);
// The start of a lock in [start, start+length) held through another open file description,
// or -1 when there is none (or the query failed).
off_t otherLockIn(int fd, off_t start, off_t length);
// Counts the holder bytes locked by others in [start, start+length).
std::uint32_t countLocks(int fd, off_t start, off_t length);
// True while another open file description holds a holder slot.
bool anyOtherHolder(int fd);
// Takes the gate byte, waiting at most `limit` (on the monotonic clock); false with the last
// error set (ERROR_TIMEOUT when someone else kept it).
bool takeGate(int fd, std::chrono::nanoseconds limit = kJoinWait);
// Lets go of the gate byte.
void dropGate(int fd);

// Sizes an object file for a record and `mappingSize` bytes of data, reserving the space;
// false with the last error set (ERROR_DISK_FULL).
bool sizeAndReserve(int fd, std::uint64_t mappingSize);
// True when the file holds an object record's magic or nothing at all.
bool ownRecordOrEmpty(int fd, const struct stat& st);
// True while `fileName` in the folder still names the file `st` describes.
bool sameFile(int dirFd, const std::string& fileName, const struct stat& st);

// An unguessable temporary name for an object being made (".new.<pid>.<n>.<random>").
std::string temporaryName();
// True when `fileName` is a temporary name; `pid` is its creator.
bool isUnfinished(const char* fileName, pid_t& pid);
// True when no process has the id `pid`.
bool processGone(pid_t pid);
// Calls `visit` with each entry's name in the folder.
void forEachEntry(int dirFd, const std::function<void(const char*)>& visit);
// Removes what creators that died left behind; returns how many files went.
std::size_t sweepUnfinished(int dirFd);

// The name that `fileName` encodes, when it is the encoding objectFileName makes of it; false
// for a digest or anything else found in the folder.
bool decodeObjectFileName(const std::string& fileName, std::string& name);

}  // namespace win32::detail
