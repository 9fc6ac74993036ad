#include "src/platform/registry/registry_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/ascii_case.h"
#include "src/platform/base/last_error.h"
#include "src/platform/base/ofd_locks.h"

namespace win32::detail {
namespace {

// Only the store's owner may open the writers' lock file (a key handle for writing gets it from
// whoever opened the key), so a user who may only read the key cannot hold its writers up.
constexpr mode_t kWritersLockMode = 0600;
// Writers of a handle without the lock file (received from a broker that does not send one)
// serialise on this byte of the values file, as all writers did before the lock file.
constexpr off_t kLegacyLockByte = off_t{1} << 40;
// How long a writer waits for another writer, measured on the monotonic clock.
constexpr std::int64_t kLockWaitNs = 10'000'000'000LL;
// Reads in a row before a reader pauses between attempts: writers keep replacing its snapshot.
constexpr int kFreeReads = 32;

struct Header {
  unsigned char bytes[kHeaderSize];
  Slot slots[2];
  bool valid[2] = {false, false};
  int current = -1;  // the valid slot of the highest generation
};

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000LL + now.tv_nsec;
}

void pauseNs(std::int64_t ns) {
  const timespec delay{static_cast<time_t>(ns / 1'000'000'000LL),
                       static_cast<long>(ns % 1'000'000'000LL)};
  nanosleep(&delay, nullptr);
}

LSTATUS readHeader(int fd, Header& header) {
  const ssize_t got = pread(fd, header.bytes, sizeof header.bytes, 0);
  if (got < 0) return static_cast<LSTATUS>(errnoToWin32(errno));
  if (static_cast<std::size_t>(got) < sizeof header.bytes ||
      std::memcmp(header.bytes, kValuesMagic, sizeof kValuesMagic) != 0) {
    return ERROR_REGISTRY_CORRUPT;
  }
  for (int i = 0; i < 2; ++i) {
    header.valid[i] = decodeSlot(header.bytes + kSlotOffset[i], header.slots[i]);
    if (header.valid[i] && (header.current < 0 ||
                            header.slots[i].generation > header.slots[header.current].generation)) {
      header.current = i;
    }
  }
  return header.current < 0 ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
}

// The snapshot a slot names, if it is whole (its checksum matches).
bool readSnapshot(int fd, const Slot& slot, Snapshot& snapshot) {
  if (slot.length > kMaxSnapshot || slot.offset < kHeaderSize) return false;
  std::string bytes(slot.length, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(slot.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return crc32(bytes.data(), bytes.size()) == slot.crc && decodeSnapshot(bytes, snapshot);
}

// The highest generation the header names, also a damaged newest one that a handle may have
// cached before the damage.
std::uint64_t highestGeneration(const Header& header) {
  std::uint64_t highest = header.slots[header.current].generation;
  for (int i = 0; i < 2; ++i) {
    if (header.valid[i]) highest = std::max(highest, header.slots[i].generation);
  }
  return highest;
}

// Reads the current values. A current snapshot that fails its checksum is damage (a write lost
// at power failure), and the other slot's is taken, when no writer can be replacing it: with
// `locked` (the caller holds the writers' lock), or when the header read equals `settled` (the
// header of an earlier failed attempt: writers never touch the current snapshot, and every
// write changes the header). False: try again.
bool readCurrent(int fd, ValuesCache& cache, bool locked, const unsigned char* settled,
                 Header& header, LSTATUS& status) {
  header = Header{};
  status = readHeader(fd, header);
  if (status != ERROR_SUCCESS) return true;
  const Slot& slot = header.slots[header.current];
  if (slot.flags & kSlotDeleted) {
    status = ERROR_KEY_DELETED;
    return true;
  }
  if (cache.holds(slot)) return true;
  Snapshot snapshot;
  if (readSnapshot(fd, slot, snapshot)) {
    cache.reset(slot, std::move(snapshot));
    return true;
  }
  const bool damage =
      locked || (settled != nullptr && std::memcmp(settled, header.bytes, kHeaderSize) == 0);
  if (!damage) return false;
  const int other = 1 - header.current;
  if (header.valid[other] && !(header.slots[other].flags & kSlotDeleted) &&
      readSnapshot(fd, header.slots[other], snapshot)) {
    header.current = other;
    cache.reset(header.slots[other], std::move(snapshot));
    return true;
  }
  status = ERROR_REGISTRY_CORRUPT;
  return true;
}

// Takes the writers' lock, waiting at most kLockWaitNs for another writer.
LSTATUS lockWriters(int writers, int values) {
  const int fd = writers >= 0 ? writers : values;
  const off_t at = writers >= 0 ? 0 : kLegacyLockByte;
  const std::int64_t deadline = monotonicNs() + kLockWaitNs;
  std::int64_t pause = 10'000;
  for (;;) {
    if (ofdLock(fd, F_OFD_SETLK, F_WRLCK, at, 1)) return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return static_cast<LSTATUS>(errnoToWin32(errno));
    }
    const std::int64_t left = deadline - monotonicNs();
    if (left <= 0) return ERROR_BUSY;
    pauseNs(std::min(pause, left));
    pause = std::min<std::int64_t>(pause * 2, 100'000);
  }
}

void unlockWriters(int writers, int values) {
  if (writers >= 0) {
    ofdLock(writers, F_OFD_SETLK, F_UNLCK, 0, 1);
  } else {
    ofdLock(values, F_OFD_SETLK, F_UNLCK, kLegacyLockByte, 1);
  }
}

LSTATUS writeAll(int fd, const void* data, std::size_t size, off_t at) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = pwrite(fd, p, size, at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return static_cast<LSTATUS>(errnoToWin32(errno));
    if (put == 0) return ERROR_DISK_FULL;
    p += put;
    size -= static_cast<std::size_t>(put);
    at += put;
  }
  return ERROR_SUCCESS;
}

LSTATUS writeSlot(int fd, const Slot& slot, int index) {
  unsigned char bytes[kSlotSize];
  encodeSlot(slot, bytes);
  return writeAll(fd, bytes, sizeof bytes, static_cast<off_t>(kSlotOffset[index]));
}

// Makes `next` (all but its generation filled in) the state after the header's current one.
// Normally it goes into the older slot with the next generation. When the generations are used
// up, they start again: the current state is first copied into the older slot as generation
// 1, then the current slot becomes `next` as generation 2; after either step one whole state
// is the newest, so a writer killed in between loses nothing but its own change.
LSTATUS writeSlots(int fd, const Header& header, Slot& next) {
  const int older = 1 - header.current;
  const std::uint64_t highest = highestGeneration(header);
  if (highest < UINT64_MAX) {
    next.generation = highest + 1;
    return writeSlot(fd, next, older);
  }
  Slot copy = header.slots[header.current];
  copy.generation = 1;
  const LSTATUS status = writeSlot(fd, copy, older);
  if (status != ERROR_SUCCESS) return status;
  next.generation = 2;
  return writeSlot(fd, next, header.current);
}

// Makes `snapshot` (or, with `deleted`, the deletion mark) the file's current state: the new
// snapshot goes where neither the current one nor the header lies, then a slot is pointed at
// it. A writer killed at any point leaves the current slot and its snapshot whole. `next` is
// the slot written.
LSTATUS writeNext(int fd, const Header& header, const std::string& bytes, bool deleted,
                  Slot& next) {
  const Slot& current = header.slots[header.current];
  next = Slot{};
  if (deleted) {
    next.offset = current.offset;
    next.length = current.length;
    next.crc = current.crc;
    next.flags = kSlotDeleted;
  } else {
    next.offset = kHeaderSize + bytes.size() <= current.offset ? kHeaderSize
                                                               : current.offset + current.length;
    next.length = static_cast<std::uint32_t>(bytes.size());
    next.crc = crc32(bytes.data(), bytes.size());
    struct stat info;
    if (fstat(fd, &info) != 0) return static_cast<LSTATUS>(errnoToWin32(errno));
    const LSTATUS wrote = writeAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(next.offset));
    if (wrote != ERROR_SUCCESS) {
      // A full disk: give back what the attempt added; the current state was not touched.
      if (ftruncate(fd, std::max<off_t>(info.st_size, static_cast<off_t>(current.offset +
                                                                         current.length))) != 0) {
      }
      return wrote;
    }
  }
  const LSTATUS wrote = writeSlots(fd, header, next);
  if (wrote != ERROR_SUCCESS || deleted) return wrote;
  // Only the new snapshot and the one before it are kept; anything past both goes.
  const std::uint64_t end = std::max(current.offset + current.length, next.offset + next.length);
  struct stat info;
  if (fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > end) {
    if (ftruncate(fd, static_cast<off_t>(end)) != 0) {
      // Harmless: the tail is unused and the next write may reuse it.
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::size_t ValuesCache::position(const std::string& name) const {
  if (!indexed_ && ++lookups_ >= 2) {
    index_.clear();
    index_.reserve(snapshot.values.size());
    for (std::size_t i = 0; i < snapshot.values.size(); ++i) {
      index_.emplace(foldCase(snapshot.values[i].name), i);
    }
    indexed_ = true;
  }
  if (indexed_) {
    const auto found = index_.find(foldCase(name));
    return found == index_.end() ? npos : found->second;
  }
  for (std::size_t i = 0; i < snapshot.values.size(); ++i) {
    if (asciiEqualNoCase(snapshot.values[i].name, name)) return i;
  }
  return npos;
}

const RegValue* ValuesCache::find(const std::string& name) const {
  const std::size_t at = position(name);
  return at == npos ? nullptr : &snapshot.values[at];
}

void ValuesCache::add(RegValue value) {
  if (indexed_) index_.emplace(foldCase(value.name), snapshot.values.size());
  snapshot.values.push_back(std::move(value));
}

void ValuesCache::erase(std::size_t at) {
  snapshot.values.erase(snapshot.values.begin() + static_cast<std::ptrdiff_t>(at));
  index_.clear();
  indexed_ = false;
  lookups_ = 0;
}

void ValuesCache::reset(const Slot& slot, Snapshot&& values) {
  snapshot = std::move(values);
  index_.clear();
  indexed_ = false;
  lookups_ = 0;
  generation = slot.generation;
  offset = slot.offset;
  crc = slot.crc;
}

bool ValuesCache::holds(const Slot& slot) const {
  return generation != 0 && slot.generation == generation && slot.offset == offset &&
         slot.crc == crc;
}

LSTATUS refreshValues(int fd, ValuesCache& cache) {
  Header header;
  LSTATUS status = ERROR_SUCCESS;
  unsigned char failed[kHeaderSize];
  bool haveFailed = false;
  const std::int64_t deadline = monotonicNs() + kLockWaitNs;
  for (int attempt = 0;; ++attempt) {
    if (readCurrent(fd, cache, false, haveFailed ? failed : nullptr, header, status)) {
      return status;
    }
    std::memcpy(failed, header.bytes, sizeof failed);
    haveFailed = true;
    if (attempt >= kFreeReads) {
      if (monotonicNs() >= deadline) return ERROR_BUSY;
      pauseNs(100'000);
    }
  }
}

int openWritersLock(int folder, LSTATUS& status) {
  const int fd =
      openat(folder, kWritersLockName,
             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kWritersLockMode);
  if (fd < 0) {
    status = errno == EACCES || errno == EPERM || errno == EROFS
                 ? ERROR_ACCESS_DENIED
                 : static_cast<LSTATUS>(errnoToWin32(errno));
    return -1;
  }
  // Nobody but its owner may open it, or a reader could lock it; a file that someone else
  // made there is not the writers' lock.
  struct stat info;
  const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                    (info.st_uid == geteuid() || info.st_uid == 0);
  if (ours && (info.st_mode & 077) != 0 && fchmod(fd, kWritersLockMode) != 0) {
    close(fd);
    status = ERROR_ACCESS_DENIED;
    return -1;
  }
  if (!ours) {
    close(fd);
    status = ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

LSTATUS updateValues(int fd, int writers, ValuesCache& cache,
                     const std::function<LSTATUS(ValuesCache&)>& change) {
  LSTATUS status = lockWriters(writers, fd);
  if (status != ERROR_SUCCESS) return status;
  Header header;
  readCurrent(fd, cache, true, nullptr, header, status);
  if (status == ERROR_SUCCESS) status = change(cache);
  if (status == ERROR_SUCCESS) {
    Slot written;
    if (cache.snapshot.values.size() > kMaxValues) {
      status = ERROR_NO_SYSTEM_RESOURCES;
    } else {
      const std::string bytes = encodeSnapshot(cache.snapshot);
      status = bytes.size() > kMaxSnapshot ? ERROR_NO_SYSTEM_RESOURCES
                                           : writeNext(fd, header, bytes, false, written);
    }
    // The cache holds the change: current when it was written, stale when not.
    if (status == ERROR_SUCCESS) {
      cache.generation = written.generation;
      cache.offset = written.offset;
      cache.crc = written.crc;
    } else {
      cache.generation = 0;
    }
  }
  unlockWriters(writers, fd);
  return status;
}

LSTATUS markValuesDeleted(int fd, int writers) {
  LSTATUS status = lockWriters(writers, fd);
  if (status != ERROR_SUCCESS) return status;
  Header header;
  status = readHeader(fd, header);
  Slot written;
  if (status == ERROR_SUCCESS) status = writeNext(fd, header, std::string(), true, written);
  unlockWriters(writers, fd);
  return status;
}

LSTATUS writeNewValuesFile(int fd, const std::string& keyName) {
  Snapshot first;
  first.keyName = keyName;
  const std::string bytes = encodeNewFile(first);
  return writeAll(fd, bytes.data(), bytes.size(), 0);
}

}  // namespace win32::detail
