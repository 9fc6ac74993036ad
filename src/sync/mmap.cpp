/*
 * Maps a file or a named piece of shared memory and gives access to it by pointer or checked
 * index. There are three ways in: a read-only range of an existing file, a writable file set to a
 * given size or extended, and a mapping without a file that processes can share by name. Each
 * constructor collects its handles and view in a Record held by a unique_ptr and hands it to
 * record_ as its last step. A throw on the way therefore releases whatever was acquired so far,
 * although the destructor of QelMmap does not run then.
 */
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/mmap.h>
#include <qelutils/probe.h>
#include <qelutils/win32.h>

#include "src/foundation/text_convert.h"
#include "src/foundation/throw.h"
#include "src/sync/mmap_calls.h"

using qel::detail::qelThrow;
using qel::detail::qelThrowf;
using qel::detail::qelThrowWin32;

// The view and what holds it; released in full by its destructor, also half built.
struct QelMmap::Record {
  std::uint32_t size = 0;
  // base is the address the system returned and the one to unmap; data is where the caller's range
  // begins, which can lie further in.
  void* base = nullptr;
  void* data = nullptr;
  std::uint32_t offset = 0;
  win32::HANDLE file = win32::INVALID_HANDLE_VALUE;
  win32::HANDLE mapping = nullptr;

  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    if (base != nullptr) win32::UnmapViewOfFile(base);
    if (mapping != nullptr) win32::CloseHandle(mapping);
    closeFile();
  }
  void closeFile() {
    if (file != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(file);
    // Resetting the handle makes a second call harmless: the constructors close the file early and
    // the destructor calls this again.
    file = win32::INVALID_HANDLE_VALUE;
  }
};

namespace {

// The allocation granularity, asked of the system once; all bits set until then.
std::atomic<std::uint32_t> gGranularity{0xFFFFFFFF};

std::uint32_t granularity() {
  // Relaxed order is enough, since no other data is published along with the number.
  std::uint32_t g = gGranularity.load(std::memory_order_relaxed);
  if (g == 0xFFFFFFFF) {
    win32::SYSTEM_INFO info{};
    win32::GetSystemInfo(&info);
    g = info.dwAllocationGranularity;
    gGranularity.store(g, std::memory_order_relaxed);  // two threads store the same value
  }
  return g;
}

// The file's whole size; code 2 (": GetFileSize") when it cannot be read.
std::uint64_t fileSize(win32::HANDLE file, const std::string& path) {
  win32::LARGE_INTEGER size{};
  if (!win32::GetFileSizeEx(file, &size)) qelThrowWin32(QelError::System, path + ": GetFileSize");
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Code 2 with `what` and the system's text for a value that does not fit 32 bits.
[[noreturn]] void throwTooLarge(const std::string& what, std::int32_t line = __builtin_LINE()) {
  // Set first, because qelThrowWin32 reports the thread's last error. The default argument `line`
  // takes the line of the caller, not of this helper.
  win32::SetLastError(win32::ERROR_ARITHMETIC_OVERFLOW);
  qelThrowWin32(QelError::System, what, line);
}

// A null path becomes an empty string, so the narrow constructors get a non-null pointer from
// here.
std::string narrowPath(const char16_t* path) {
  return path != nullptr ? qel::detail::wideToAnsi(path) : std::string();
}

}  // namespace

QelMmap::QelMmap(const char* path, bool exclusive, std::uint32_t offset, std::uint32_t length)
    : record_(nullptr) {
  const std::string name = path != nullptr ? path : "";
  auto r = std::make_unique<Record>();
  // With no sharing, the open fails if another handle to the file is open, and others cannot open
  // it while this handle is.
  const win32::DWORD share = exclusive ? 0 : win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE;
  r->file = qel::detail::mmapCreateFile(path, win32::GENERIC_READ, share, win32::OPEN_EXISTING);
  if (r->file == win32::INVALID_HANDLE_VALUE) qelThrowWin32(QelError::Open, name);
  const std::uint64_t total = fileSize(r->file, name);
  if (total == 0) qelThrow(QelError::System, name + ": cannnot map a file with a length of zero");
  // An offset equal to the size passes and gives an empty range.
  if (offset > total) {
    qelThrowf(QelError::System, "QelMmap: offset to large: %d > %d", static_cast<int>(offset),
              static_cast<int>(total));
  }
  // Compared as a difference, so that offset + length cannot wrap and pass the end.
  const std::uint64_t rest = total - offset;
  // Length 0 means up to the end of the file, and a longer request is cut: of 100 octets, offset
  // 40 with length 80 gives 60.
  std::uint64_t wanted = length == 0 ? rest : length;
  if (wanted > rest) wanted = rest;
  if (wanted > 0xFFFFFFFF) throwTooLarge(name + ": GetFileSize");
  r->size = static_cast<std::uint32_t>(wanted);
  r->offset = offset;
  const std::uint32_t g = granularity();
  // A view must start at a multiple of the granularity. With 65536 and offset 70000, shift is 4464
  // and the view starts at 65536.
  std::uint64_t shift = offset % g;
  // An empty range at an aligned end of file: map the unit before it, so the view exists.
  if (wanted == 0 && shift == 0) shift = g;
  // This cannot go below zero: shift is raised to g only when offset equals the non-zero file size
  // and is a multiple of g, so offset is at least g.
  const std::uint64_t start = offset - shift;
  r->mapping =
      qel::detail::mmapCreateMapping(r->file, nullptr, win32::PAGE_READONLY, 0, 0, nullptr);
  if (r->mapping == nullptr) qelThrowWin32(QelError::System, name + ": CreateFileMapping");
  r->base =
      win32::MapViewOfFile(r->mapping, win32::FILE_MAP_READ, static_cast<win32::DWORD>(start >> 32),
                           static_cast<win32::DWORD>(start), wanted + shift);
  if (r->base == nullptr) qelThrowWin32(QelError::System, name + ": MapViewOfFile");
  // Skips the octets mapped only for alignment, so data points at the offset asked for.
  r->data = static_cast<std::uint8_t*>(r->base) + shift;
  // The mapping and its view keep the contents reachable without the file handle.
  r->closeFile();
  record_ = r.release();
}

// The temporary string lives until the delegated constructor returns, so the pointer stays valid
// throughout.
QelMmap::QelMmap(const char16_t* path, bool exclusive, std::uint32_t offset, std::uint32_t length)
    : QelMmap(narrowPath(path).c_str(), exclusive, offset, length) {}

QelMmap::QelMmap(const char* path, std::uint32_t size, bool append) : record_(nullptr) {
  const std::string name = path != nullptr ? path : "";
  auto r = std::make_unique<Record>();
  r->file = qel::detail::mmapCreateFile(path, win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                                        win32::OPEN_ALWAYS);
  if (r->file == win32::INVALID_HANDLE_VALUE) qelThrowWin32(QelError::OpenReadWrite, name);
  // Without append, size is the whole new length, and a longer file is cut to it. With append it
  // is added: 100 octets there and size 20 give 120.
  std::uint64_t wanted = size;
  if (append) {
    // Added in 64 bits and checked before the file changes, so a sum past 4 GiB never cuts it.
    const std::uint64_t current = fileSize(r->file, name);
    if (current > 0xFFFFFFFF) throwTooLarge(name + ": GetFileSize");
    wanted += current;
    if (wanted > 0xFFFFFFFF) throwTooLarge(name + ": file I/O");
  }
  r->size = static_cast<std::uint32_t>(wanted);
  win32::LARGE_INTEGER end{static_cast<win32::LONGLONG>(wanted)};
  // The end of file is set at the current position, hence the move there first and back to the
  // start afterwards.
  if (!win32::SetFilePointerEx(r->file, end, nullptr, win32::FILE_BEGIN) ||
      !win32::SetEndOfFile(r->file) ||
      !win32::SetFilePointerEx(r->file, win32::LARGE_INTEGER{0}, nullptr, win32::FILE_BEGIN)) {
    qelThrowWin32(QelError::System, name + ": file I/O");
  }
  r->mapping =
      qel::detail::mmapCreateMapping(r->file, nullptr, win32::PAGE_READWRITE, 0, 0, nullptr);
  if (r->mapping == nullptr) qelThrowWin32(QelError::System, name + ": CreateFileMapping");
  // Offset 0 and length 0 map the whole file, so no alignment shift is needed and data equals
  // base.
  r->base = win32::MapViewOfFile(r->mapping, win32::FILE_MAP_WRITE, 0, 0, 0);
  if (r->base == nullptr) qelThrowWin32(QelError::System, name + ": MapViewOfFile");
  r->data = r->base;
  r->closeFile();
  record_ = r.release();
}

QelMmap::QelMmap(const char16_t* path, std::uint32_t size, bool append)
    : QelMmap(narrowPath(path).c_str(), size, append) {}

QelMmap::QelMmap(std::uint32_t size, const char* name, bool& created) : record_(nullptr) {
  auto r = std::make_unique<Record>();
  r->size = size;
  // Every user of the machine may open and map it.
  int everyone = 1;
  win32::SECURITY_ATTRIBUTES attributes{sizeof(win32::SECURITY_ATTRIBUTES), &everyone,
                                        win32::FALSE};
  win32::SECURITY_ATTRIBUTES* security = qelutil(0) != 0 ? &attributes : nullptr;
  std::string full;
  if (name != nullptr) full = (qelutil(3) != 0 ? std::string("Global\\") : std::string()) + name;
  // The invalid file handle asks for memory backed by the system's paging store instead of a file.
  r->mapping =
      qel::detail::mmapCreateMapping(win32::INVALID_HANDLE_VALUE, security, win32::PAGE_READWRITE,
                                     0, size, name != nullptr ? full.c_str() : nullptr);
  if (r->mapping == nullptr) qelThrowWin32(QelError::System, full + ": CreateFileMapping");
  // Read before any other system call can replace the last error: creation also succeeds when the
  // name exists, and only this code tells the two apart.
  created = win32::GetLastError() != win32::ERROR_ALREADY_EXISTS;
  r->base = win32::MapViewOfFile(r->mapping, win32::FILE_MAP_WRITE, 0, 0, 0);
  if (r->base == nullptr) qelThrowWin32(QelError::System, full + ": MapViewOfFile");
  r->data = r->base;
  record_ = r.release();
}

QelMmap::~QelMmap() { delete record_; }

std::uint32_t QelMmap::size() const { return record_->size; }

void* QelMmap::addr() const { return record_->data; }

void* QelMmap::data() const { return record_->data; }

// The offset as the caller gave it, not the aligned start of the view; it stays 0 for the two
// writable kinds.
std::uint32_t QelMmap::offset() const { return record_->offset; }

std::uint8_t QelMmap::at(std::uint32_t index) const {
  // The index counts from data, not from the view's base. With size 5, index 4 is the last one
  // accepted, and an empty range rejects every index.
  if (index >= record_->size) qelThrow(QelError::System, "QelMmap: access out of range");
  return static_cast<const std::uint8_t*>(record_->data)[index];
}
