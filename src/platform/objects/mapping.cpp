/*
 * Provides the Windows file-mapping calls on top of mmap. A mapping handle holds a MappingData,
 * which is a descriptor and the range of it that counts as the mapping, taken from a file, an
 * anonymous memfd or a named shared object. MapViewOfFile checks a request against that range,
 * maps it and enters the view in a table keyed by address, where unmapping and flushing find it
 * again. The table has one lock, and an entry must exist before its range is guarded, because the
 * guard writes to a flag inside the entry.
 */
#include "src/platform/objects/mapping.h"

#include <atomic>
#include <map>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/handles.h"
#include "src/platform/base/last_error.h"
#include "src/platform/faults/guarded_ranges.h"
#include "src/platform/files/files.h"
#include "src/platform/objects/named_object.h"

namespace win32::detail {
namespace {

DWORD pageSize() {
  static const DWORD size = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  return size;
}

// What a mapping handle refers to: a descriptor and the range of it that is the mapping.
struct MappingData {
  int fd = -1;
  // True when the destructor must close fd. Named memory leaves it false, because there the
  // descriptor belongs to the SharedObject, which closes it itself.
  bool ownsFd = false;
  std::shared_ptr<SharedObject> named;  // named shared memory: keeps this process a holder
  std::uint64_t base = 0;               // where the mapping starts in the descriptor
  std::uint64_t size = 0;
  bool writable = false;
  ~MappingData() {
    if (ownsFd && fd >= 0) close(fd);
  }
};

class MappingHandle final : public KernelObject {
 public:
  explicit MappingHandle(std::shared_ptr<MappingData> data) : data_(std::move(data)) {}
  Kind kind() const override { return Kind::Mapping; }
  const std::shared_ptr<MappingData>& data() const { return data_; }

 private:
  std::shared_ptr<MappingData> data_;
};

// Every mapped view by its address; a view keeps its mapping alive, as it does on Windows.
struct View {
  View(std::size_t bytes, std::shared_ptr<MappingData> data)
      : length(bytes), mapping(std::move(data)) {}
  std::size_t length;
  std::shared_ptr<MappingData> mapping;
  // The view's guarded range (its file may be cut short by another process, or by any user for
  // named memory), and whether the file was found cut (the view then reads zeros where the lost
  // pages were).
  int guard = -1;
  // The guard is given the address of this word, so a View must stay where it is while guarded;
  // the atomic also makes the type impossible to copy or move.
  std::atomic<std::uint32_t> broken{0};
};

struct Views {
  std::mutex lock;
  std::map<std::uintptr_t, View> byAddress;
};

// Never deleted, so the table and its lock stay usable for code that runs during static
// destruction.
Views& views() {
  static Views* instance = new Views;
  return *instance;
}

// Only the low byte counts, so flags above it, as in PAGE_READWRITE | SEC_COMMIT, are ignored.
// Other protections, such as PAGE_WRITECOPY, are refused.
bool protectionWritable(DWORD protect, bool& writable) {
  switch (protect & 0xFF) {
    case PAGE_READONLY:
      writable = false;
      return true;
    case PAGE_READWRITE:
      writable = true;
      return true;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
}

// Success sets the last error too, since callers of CreateFileMapping tell a new object from an
// existing one by ERROR_ALREADY_EXISTS. When no handle could be made, the last error is left
// alone.
HANDLE wrapMapping(std::shared_ptr<MappingData> data, bool existed) {
  HANDLE handle = insertHandle(std::make_shared<MappingHandle>(std::move(data)));
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE mapFile(HANDLE file, bool writable, std::uint64_t maximum) {
  DWORD access = 0;
  const int fd = duplicateFileDescriptorOf(file, &access);
  if (fd < 0) return nullptr;
  // Takes the descriptor before the checks, so that each refusal below closes it through the
  // destructor.
  auto data = std::make_shared<MappingData>();
  data->fd = fd;
  data->ownsFd = true;
  data->writable = writable;
  if ((access & GENERIC_READ) == 0 || (writable && (access & GENERIC_WRITE) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    setLastErrorFromErrno();
    return nullptr;
  }
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  // Zero asks for the whole file at its present size; an empty file then leaves nothing to map and
  // is refused.
  if (maximum == 0) maximum = fileSize;
  if (maximum == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (maximum > fileSize) {
    // A writable mapping larger than its file grows the file, as on Windows.
    if (!writable) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (maximum > static_cast<std::uint64_t>(INT64_MAX) ||
        ftruncate(fd, static_cast<off_t>(maximum)) != 0) {
      setLastErrorFromErrno(errno == 0 ? EFBIG : errno);
      return nullptr;
    }
  }
  data->size = maximum;
  return wrapMapping(std::move(data), false);
}

HANDLE mapMemory(bool writable, std::uint64_t size, const std::string& name) {
  // The upper bound of 2^46 bytes (64 TiB) keeps the size well inside off_t for the casts that
  // follow.
  if (size == 0 || size > (std::uint64_t{1} << 46)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto data = std::make_shared<MappingData>();
  data->writable = writable;
  data->size = size;
  bool existed = false;
  if (name.empty()) {
    // Unnamed memory belongs to this process alone.
    const int fd = memfd_create("qel-memory", MFD_CLOEXEC);
    if (fd < 0) {
      setLastErrorFromErrno();
      return nullptr;
    }
    data->fd = fd;
    data->ownsFd = true;
    // This only sets the length: the memory reads as zeros and its pages are allocated on first
    // touch.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      setLastErrorFromErrno();
      return nullptr;
    }
  } else {
    OpenRequest request{ObjectKind::Mapping, name, true, 0, size, {}};
    data->named = openSharedObject(request, existed);
    if (!data->named) return nullptr;
    data->fd = data->named->fd();
    data->base = kDataOffset;
    // An existing block keeps its own size, grown when it is shorter than this caller asks.
    data->size = growSharedMemory(*data->named, size);
    // The size asked for is at least 1, so zero can only mean that growing failed, with the last
    // error already set by growSharedMemory.
    if (data->size == 0) return nullptr;
  }
  return wrapMapping(std::move(data), existed);
}

}  // namespace

// Serves only unnamed mappings that start at byte 0 of their descriptor, since the caller receives
// neither a base offset nor a hold on a named object. The descriptor remains the mapping's own:
// the caller must not close it, nor use it once the mapping is gone.
bool fileMappingOf(HANDLE mapping, int& fd, std::uint64_t& size, bool& writable) {
  const auto handle = lookupHandleAs<MappingHandle>(mapping, Kind::Mapping);
  if (!handle) return false;
  const auto& data = handle->data();
  if (data->named || data->base != 0 || data->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  fd = data->fd;
  size = data->size;
  writable = data->writable;
  return true;
}

// Takes over fd even when it fails: data owns it before the checks, so a refused descriptor is
// closed as well and the caller must not close it again. The size is not compared with the file's
// here; MapViewOfFile does that for each view.
HANDLE adoptFileMapping(int fd, std::uint64_t size, bool writable) {
  auto data = std::make_shared<MappingData>();
  data->fd = fd;
  data->ownsFd = true;
  data->size = size;
  data->writable = writable;
  struct stat st {};
  if (fd < 0 || size == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return wrapMapping(std::move(data), false);
}

}  // namespace win32::detail

namespace win32 {

using detail::MappingData;

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* /*security*/, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  bool writable = false;
  if (!detail::protectionWritable(protect, writable)) return nullptr;
  // High 1 and low 0x1000 give 0x100001000. The high half is widened first, because shifting a
  // 32-bit value by 32 is undefined.
  const std::uint64_t size = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
  if (file == INVALID_HANDLE_VALUE) return detail::mapMemory(writable, size, text);
  if (!text.empty()) {
    // A file's mapping cannot be found by name from another process here.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return detail::mapFile(file, writable, size);
}

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  // The name travels on as UTF-8, the encoding objectNameFromA measures it in.
  return CreateFileMappingA(file, security, protect, maximumSizeHigh, maximumSizeLow,
                            text.empty() ? nullptr : text.c_str());
}

HANDLE OpenFileMappingA(DWORD access, BOOL /*inheritHandle*/, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  if (text.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto data = std::make_shared<MappingData>();
  bool existed = false;
  // With create false, a missing object, or one whose last holder died, ends in
  // ERROR_FILE_NOT_FOUND. The size of zero given here is not used; the real one is read from the
  // opened object below.
  detail::OpenRequest request{detail::ObjectKind::Mapping, text, false, 0, 0, {}};
  data->named = detail::openSharedObject(request, existed);
  if (!data->named) return nullptr;
  data->fd = data->named->fd();
  data->base = detail::kDataOffset;
  data->size = data->named->mappingSize;
  // Limits the views made through this handle only: MapViewOfFile refuses a write view unless
  // FILE_MAP_WRITE was asked for here.
  data->writable = (access & FILE_MAP_WRITE) != 0;
  return detail::wrapMapping(std::move(data), false);
}

HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  return OpenFileMappingA(access, inheritHandle, text.empty() ? nullptr : text.c_str());
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto handle = detail::lookupHandleAs<detail::MappingHandle>(mapping, detail::Kind::Mapping);
  if (!handle) return nullptr;
  const std::shared_ptr<MappingData>& data = handle->data();
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !data->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (std::uint64_t{offsetHigh} << 32) | offsetLow;
  if (offset % detail::pageSize() != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Must come before the subtractions below, which would wrap for an offset past the end. With a
  // size of 10000 and an offset of 4096, zero bytes means the remaining 5904, while asking for
  // 5905 is refused.
  if (offset >= data->size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t length = bytes == 0 ? data->size - offset : bytes;
  if (length > data->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A descriptor cut shorter than the view by someone else would fault on access: refuse.
  struct stat st {};
  if (fstat(data->fd, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) < data->base + offset + length) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  const int protection = PROT_READ | (write ? PROT_WRITE : 0);
  void* view = mmap(nullptr, static_cast<std::size_t>(length), protection, MAP_SHARED, data->fd,
                    static_cast<off_t>(data->base + offset));
  if (view == MAP_FAILED) {
    detail::setLastErrorFromErrno();
    return nullptr;
  }
  detail::Views& all = detail::views();
  std::lock_guard guard(all.lock);
  const auto at = reinterpret_cast<std::uintptr_t>(view);
  const auto stale = all.byAddress.find(at);  // a view unmapped behind our back
  // mmap only hands out free addresses, so an entry with the same start describes a mapping that
  // no longer exists. It has to go, or try_emplace would keep it and drop the new view.
  if (stale != all.byAddress.end()) {
    detail::unguardMappedRange(stale->second.guard);
    all.byAddress.erase(stale);
  }
  // Built in place, in a map whose nodes never move, so the address of broken passed to the guard
  // stays valid until the entry is erased. Any erase must therefore come after the guard is
  // removed.
  detail::View& entry =
      all.byAddress.try_emplace(at, static_cast<std::size_t>(length), data).first->second;
  entry.guard = detail::guardMappedRange(view, entry.length, protection, &entry.broken, data->fd,
                                         data->base + offset);
  if (entry.guard < 0) {
    all.byAddress.erase(at);
    munmap(view, static_cast<std::size_t>(length));
    return nullptr;
  }
  return view;
}

// Accepts only the exact start address of a view, whereas FlushViewOfFile takes any address inside
// one.
BOOL UnmapViewOfFile(const void* view) {
  std::shared_ptr<MappingData> released;  // let go of outside the lock
  detail::Views& all = detail::views();
  // Declared after released, so it is destroyed first: the lock is free again before the last
  // reference may go, which for named memory can mean waiting for the object's gate.
  std::lock_guard guard(all.lock);
  const auto found = all.byAddress.find(reinterpret_cast<std::uintptr_t>(view));
  if (found == all.byAddress.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // The guard goes while the range still belongs to this view; after munmap the same addresses
  // could be given to another mapping.
  detail::unguardMappedRange(found->second.guard);
  munmap(const_cast<void*>(view), found->second.length);
  released = std::move(found->second.mapping);
  all.byAddress.erase(found);
  return TRUE;
}

BOOL FlushViewOfFile(const void* address, SIZE_T bytes) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t start = 0;
  std::size_t length = 0;
  {
    detail::Views& all = detail::views();
    std::lock_guard guard(all.lock);
    // Finds the first view starting after the address, so the one before it is the only view that
    // can contain it. An address equal to a view's start still finds that view.
    auto found = all.byAddress.upper_bound(at);
    if (found == all.byAddress.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --found;
    const std::uintptr_t viewEnd = found->first + found->second.length;
    if (at >= viewEnd) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // What was written to the lost pages cannot reach the file.
    if (found->second.broken.load() != 0) {
      SetLastError(ERROR_FILE_INVALID);
      return FALSE;
    }
    // Comparing with the room left avoids overflow in at + bytes. msync needs a page-aligned
    // start, so the start is rounded down: with 4096-byte pages, a view at 0x10000 of length
    // 0x3000, address 0x11234 and 0x100 bytes, the end is 0x11334, the start 0x11000 and the
    // length 0x334.
    const std::uintptr_t end = bytes == 0 || bytes > viewEnd - at ? viewEnd : at + bytes;
    start = at - (at - found->first) % detail::pageSize();
    length = end - start;
  }
  if (msync(reinterpret_cast<void*>(start), length, MS_SYNC) != 0) {
    detail::setLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  // Views start at page boundaries here, so the granularity is the page size.
  info->dwPageSize = detail::pageSize();
  info->dwAllocationGranularity = detail::pageSize();
  // sysconf returns -1 on failure; the count reported is then 1, never zero.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
}

}  // namespace win32
