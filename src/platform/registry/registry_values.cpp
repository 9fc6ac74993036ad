#include "src/platform/registry/registry_values.h"

#include <algorithm>
#include <cstring>
#include <time.h>

#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/ascii_case.h"
#include "src/platform/base/last_error.h"
#include "src/platform/base/ofd_locks.h"

namespace win32::detail {
namespace {

// Writers serialise on this byte, far past any data; readers take it shared only when they
// keep meeting snapshots that writers are replacing.
constexpr off_t kLockByte = off_t{1} << 40;
// How long a call waits for a lock that another holder keeps.
constexpr long kLockWaitNs = 10'000'000'000L;
// Lock-free attempts at a consistent header and snapshot before a reader takes the lock.
constexpr int kFreeReads = 32;

struct Header {
  Slot slots[2];
  bool valid[2] = {false, false};
  int current = -1;  // the valid slot of the highest generation
};

LSTATUS readHeader(int fd, Header& header) {
  unsigned char bytes[kHeaderSize];
  const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  if (got < 0) return static_cast<LSTATUS>(errnoToWin32(errno));
  if (static_cast<std::size_t>(got) < sizeof bytes ||
      std::memcmp(bytes, kValuesMagic, sizeof kValuesMagic) != 0) {
    return ERROR_REGISTRY_CORRUPT;
  }
  for (int i = 0; i < 2; ++i) {
    header.valid[i] = decodeSlot(bytes + kSlotOffset[i], header.slots[i]);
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

void install(ValuesCache& cache, std::uint64_t generation, Snapshot&& snapshot) {
  cache.reset(generation, std::move(snapshot));
}

// Past every generation the header names, also a damaged newest one that a handle may have
// cached before the damage.
std::uint64_t nextGeneration(const Header& header) {
  std::uint64_t highest = header.slots[header.current].generation;
  for (int i = 0; i < 2; ++i) {
    if (header.valid[i]) highest = std::max(highest, header.slots[i].generation);
  }
  return highest + 1;
}

// Reads the current values; with `locked` no writer runs, so a damaged current snapshot is
// damage (a lost write at power failure) and the other slot's is taken. False: try again.
bool readCurrent(int fd, ValuesCache& cache, bool locked, Header& header, LSTATUS& status) {
  header = Header{};
  status = readHeader(fd, header);
  if (status != ERROR_SUCCESS) return true;
  const Slot& slot = header.slots[header.current];
  if (slot.flags & kSlotDeleted) {
    status = ERROR_KEY_DELETED;
    return true;
  }
  if (slot.generation == cache.generation) return true;
  Snapshot snapshot;
  if (readSnapshot(fd, slot, snapshot)) {
    install(cache, slot.generation, std::move(snapshot));
    return true;
  }
  if (!locked) return false;
  const int other = 1 - header.current;
  if (header.valid[other] && !(header.slots[other].flags & kSlotDeleted) &&
      readSnapshot(fd, header.slots[other], snapshot)) {
    header.current = other;
    install(cache, header.slots[other].generation, std::move(snapshot));
    return true;
  }
  status = ERROR_REGISTRY_CORRUPT;
  return true;
}

// Takes the lock byte (F_RDLCK or F_WRLCK), waiting a bounded time for other holders.
LSTATUS lockValues(int fd, short type) {
  long waited = 0;
  long pause = 10'000;
  for (;;) {
    if (ofdLock(fd, F_OFD_SETLK, type, kLockByte, 1)) return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return static_cast<LSTATUS>(errnoToWin32(errno));
    }
    if (waited >= kLockWaitNs) return ERROR_BUSY;
    const timespec delay{0, pause};
    nanosleep(&delay, nullptr);
    waited += pause;
    pause = std::min(pause * 2, 100'000L);
  }
}

void unlockValues(int fd) { ofdLock(fd, F_OFD_SETLK, F_UNLCK, kLockByte, 1); }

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

// Makes `snapshot` (or, with `deleted`, the deletion mark) the file's current state: the new
// snapshot goes where neither the current one nor the header lies, then the older slot is
// pointed at it. A writer killed at any point leaves the current slot and its snapshot whole.
LSTATUS writeNext(int fd, const Header& header, const std::string& bytes, bool deleted) {
  const Slot& current = header.slots[header.current];
  Slot next;
  next.generation = nextGeneration(header);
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
  unsigned char slot[kSlotSize];
  encodeSlot(next, slot);
  const LSTATUS wrote = writeAll(fd, slot, sizeof slot, kSlotOffset[1 - header.current]);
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

void ValuesCache::reset(std::uint64_t newGeneration, Snapshot&& values) {
  snapshot = std::move(values);
  index_.clear();
  indexed_ = false;
  lookups_ = 0;
  generation = newGeneration;
}

LSTATUS refreshValues(int fd, ValuesCache& cache) {
  Header header;
  LSTATUS status = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kFreeReads; ++attempt) {
    if (readCurrent(fd, cache, false, header, status)) return status;
  }
  // Writers keep replacing what this reader reads: read once while they wait.
  status = lockValues(fd, F_RDLCK);
  if (status != ERROR_SUCCESS) return status;
  readCurrent(fd, cache, true, header, status);
  unlockValues(fd);
  return status;
}

LSTATUS updateValues(int fd, ValuesCache& cache,
                     const std::function<LSTATUS(ValuesCache&)>& change) {
  LSTATUS status = lockValues(fd, F_WRLCK);
  if (status != ERROR_SUCCESS) return status;
  Header header;
  readCurrent(fd, cache, true, header, status);
  if (status == ERROR_SUCCESS) status = change(cache);
  if (status == ERROR_SUCCESS) {
    const std::string bytes = encodeSnapshot(cache.snapshot);
    status = bytes.size() > kMaxSnapshot ? ERROR_NO_SYSTEM_RESOURCES
                                         : writeNext(fd, header, bytes, false);
    // The cache holds the change: current when it was written, stale when not.
    cache.generation = status == ERROR_SUCCESS ? nextGeneration(header) : 0;
  }
  unlockValues(fd);
  return status;
}

LSTATUS markValuesDeleted(int fd) {
  LSTATUS status = lockValues(fd, F_WRLCK);
  if (status != ERROR_SUCCESS) return status;
  Header header;
  status = readHeader(fd, header);
  if (status == ERROR_SUCCESS) status = writeNext(fd, header, std::string(), true);
  unlockValues(fd);
  return status;
}

LSTATUS writeNewValuesFile(int fd, const std::string& keyName) {
  Snapshot first;
  first.keyName = keyName;
  const std::string bytes = encodeNewFile(first);
  return writeAll(fd, bytes.data(), bytes.size(), 0);
}

}  // namespace win32::detail
