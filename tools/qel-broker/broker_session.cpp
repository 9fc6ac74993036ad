#include "broker_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sched.h>
#include <sstream>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/foundation/text_convert.h"
#include "src/platform/base/last_error.h"
#include "src/platform/files/files.h"
#include "src/platform/objects/mapping.h"
#include "src/platform/registry/registry.h"

#include "broker_policy.h"

namespace qel::broker {
namespace {

using namespace win32;
namespace wire = win32::detail::broker;
using wire::Method;
using wire::Reply;
using wire::Request;

// These names go into the log, and refuse also compares them: "openFile" chooses a different kind
// of error code, so that text must stay in step with it.
const char* methodName(Method method) {
  switch (method) {
    case Method::InitStep1:
      return "initStep1";
    case Method::InitStep2:
      return "initStep2";
    case Method::CreateFile:
      return "createFile";
    case Method::RegCreateKeyEx:
      return "regCreateKeyEx";
    case Method::RegOpenKeyEx:
      return "regOpenKeyEx";
    case Method::OpenFile:
      return "openFile";
    case Method::CreateFileMapping:
      return "createFileMapping";
    case Method::CreateDirectory:
      return "createDirectory";
    case Method::SetFileAttributes:
      return "setFileAttributes";
    case Method::DeleteFile:
      return "deleteFile";
    case Method::RemoveDirectory:
      return "removeDirectory";
    case Method::RegDeleteKey:
      return "regDeleteKey";
    case Method::CopyFile:
      return "copyFile";
    case Method::MoveFile:
      return "moveFile";
    case Method::RegCreateKey:
      return "regCreateKey";
    case Method::RegOpenKey:
      return "regOpenKey";
    case Method::Status:
      return "status";
  }
  return "?";
}

// Gives a reply with a code only: no numbers, text or descriptors.
Reply result(HRESULT value) {
  Reply reply;
  reply.result = value;
  return reply;
}

// The result of a platform call that failed, from its last error.
Reply lastErrorReply() {
  const DWORD code = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failure that set no error code would look like success;
  // E_FAIL takes its place.
  return result(code != 0 ? HRESULT_FROM_WIN32(code) : E_FAIL);
}

Reply booleanReply(BOOL ok) { return ok ? result(S_OK) : lastErrorReply(); }

// A runtime error number as openFile reports it.
Reply errnoReply(int error) {
  // EACCES, 13 on Linux, becomes 0x40D and so 0x8007040D, which keeps errno values apart from
  // system error codes such as 5, access denied.
  return result(HRESULT_FROM_WIN32(0x400 + static_cast<DWORD>(error)));
}

// Text for the log: printable, bounded.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 300)) {
    // Control characters become "?", so text from a peer cannot start a new log line. Bytes from
    // 0x80 up stay as they are.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return out;
}

std::string shown(const std::optional<std::u16string>& text) {
  // A missing string shows as "(null)", which keeps it apart from an empty one.
  return text ? shown(qel::detail::wideToAnsi(*text)) : "(null)";
}

// Runtime open flags of a stream mode; false for a mode no runtime accepts.
bool modeFlags(const std::u16string& mode, int& flags, bool& writes) {
  if (mode.empty()) return false;
  switch (mode[0]) {
    case u'r':
      flags = O_RDONLY;
      break;
    case u'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case u'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  // The first letter has been dealt with, and the scan ends at a comma, so options such as ",ccs="
  // are not read as mode letters. Letters other than "+" and "x" are passed over.
  for (std::size_t i = 1; i < mode.size() && mode[i] != u','; ++i) {
    // "+" replaces only the access part: "w+b" becomes O_RDWR with O_CREAT and O_TRUNC kept.
    if (mode[i] == u'+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    // "x" has effect only in modes that create, so "rx" is the same as "r".
    if (mode[i] == u'x' && (flags & O_CREAT) != 0) flags |= O_EXCL;
  }
  writes = (flags & O_ACCMODE) != O_RDONLY;
  return true;
}

// Reads the access the descriptor was really opened with, not what a peer says about it. 0 means
// the flags could not be read.
DWORD accessOfDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return GENERIC_READ;
    case O_WRONLY:
      return GENERIC_WRITE;
    default:
      return GENERIC_READ | GENERIC_WRITE;
  }
}

// Files the broker makes: root's, readable by all, written by root only.
constexpr mode_t kMadeMode = 0644;

std::atomic<bool> gStop{false};

bool refusedKind(const struct stat& info) { return !S_ISREG(info.st_mode) || info.st_nlink > 1; }

// Copies the `size` bytes of `in` to `out` as they lie: the holes of a sparse file stay holes.
// False with errno set; ECANCELED when the broker stops meanwhile.
bool copySparse(int in, int out, off_t size) {
  constexpr off_t kStep = 8 << 20;  // between two looks at the stop flag
  if (ftruncate(out, 0) != 0) return false;
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (off_t at = 0; at < size;) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole to the end
    if (data < 0) data = at;                // no hole support: all of it is data
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    hole = std::min(hole, size);
    for (off_t from = data; from < hole;) {
      if (stopRequested()) {
        errno = ECANCELED;
        return false;
      }
      const std::size_t want = static_cast<std::size_t>(std::min(kStep, hole - from));
      ssize_t n = -1;
      if (kernelCopy) {
        loff_t src = from, dst = from;
        n = copy_file_range(in, &src, out, &dst, want, 0);
        if (n < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          kernelCopy = false;
          continue;
        }
      } else {
        buffer.resize(std::min<std::size_t>(want, 1 << 20));
        n = pread(in, buffer.data(), std::min(want, buffer.size()), from);
        for (ssize_t done = 0; n > 0 && done < n;) {
          const ssize_t w =
              pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), from + done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return false;
          done += w;
        }
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;  // cut shorter meanwhile
      from += n;
    }
    at = hole;
  }
  return ftruncate(out, size) == 0;
}

}  // namespace

void requestStop() { gStop.store(true, std::memory_order_relaxed); }
bool stopRequested() { return gStop.load(std::memory_order_relaxed); }

Reply Session::createFile(const PinnedPath& path, const std::vector<std::uint32_t>& n) {
  // access, share mode, disposition, flags. A truncating open truncates only once the file is
  // known to have one name: the open itself does not cut it.
  const DWORD access = n[0];
  DWORD disposition = n[2];
  const bool truncates = (access & GENERIC_WRITE) != 0 &&
                         (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (truncates) disposition = disposition == CREATE_ALWAYS ? OPEN_ALWAYS : OPEN_EXISTING;
  // Regular files only, opened without waiting for the other end of a FIFO.
  // Each connection's thread has a working folder of its own: in the pinned folder the open
  // and its checks walk one name, not the descriptor's path under /proc.
  // A thread that works in one root stays in it (the root's identity is checked per request).
  static thread_local const bool ownFolder = unshare(CLONE_FS) == 0;
  static thread_local std::shared_ptr<const void> inRoot;
  bool inFolder = ownFolder && path.keptRoot() && inRoot == path.keptRoot();
  if (!inFolder && ownFolder) {
    inRoot.reset();
    inFolder = fchdir(path.folder()) == 0;
    if (inFolder) inRoot = path.keptRoot();
  }
  const std::string target = inFolder ? path.leaf() : path.viaFolder();
  SetLastError(0);
  HANDLE file = CreateFileA(target.c_str(), access, n[1], nullptr, disposition,
                            n[3] | win32::detail::kOpenRegularNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const Reply failed = lastErrorReply();
    struct stat leaf;
    if (fstatat(path.folder(), path.leaf().c_str(), &leaf, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(leaf.st_mode)) {
      return refuse("createFile", "a symbolic link in the last place: " + path.leaf());
    }
    return failed;
  }
  const bool existed = disposition == OPEN_EXISTING ||
                       (disposition != CREATE_NEW && GetLastError() == ERROR_ALREADY_EXISTS);
  const bool created = disposition == CREATE_NEW || (disposition == OPEN_ALWAYS && !existed) ||
                       (n[2] == CREATE_ALWAYS && !existed);
  int fd = -1, shareFd = -1;
  DWORD granted = 0;
  if (!win32::detail::releaseFileHandle(file, fd, granted, shareFd)) {
    CloseHandle(file);
    return lastErrorReply();
  }
  struct stat info;
  const auto drop = [&] {
    ::close(fd);
    if (shareFd >= 0) ::close(shareFd);
  };
  if (fstat(fd, &info) != 0 || refusedKind(info)) {
    drop();
    return refuse("createFile", "not a regular file with one name: " + path.leaf());
  }
  if (truncates && existed && ftruncate(fd, 0) != 0) {
    const int error = errno;
    drop();
    return result(HRESULT_FROM_WIN32(win32::detail::errnoToWin32(error)));
  }
  if (created) fchmod(fd, (n[3] & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : kMadeMode);
  Reply reply;
  reply.numbers = {granted, shareFd >= 0 ? 1u : 0u};
  reply.fds = {fd};
  if (shareFd >= 0) reply.fds.push_back(shareFd);
  return reply;
}

Reply Session::copyFile(const PinnedPath& from, const PinnedPath& to, bool failIfExists) {
  // The source is read while others may read it; the target is held alone while written, as
  // the platform's copy does.
  HANDLE source =
      CreateFileA(from.viaFolder().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, win32::detail::kOpenRegularNoFollow, nullptr);
  if (source == INVALID_HANDLE_VALUE) return lastErrorReply();
  const int in = win32::detail::fileDescriptorOf(source, nullptr);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0 || refusedKind(info)) {
    CloseHandle(source);
    return refuse("copyFile", "a source that is not a regular file with one name: " + from.leaf());
  }
  HANDLE target = CreateFileA(to.viaFolder().c_str(), GENERIC_WRITE, 0, nullptr,
                              failIfExists ? CREATE_NEW : OPEN_ALWAYS,
                              win32::detail::kOpenRegularNoFollow, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const Reply failed = lastErrorReply();
    CloseHandle(source);
    return failed;
  }
  const bool replaced = !failIfExists && GetLastError() == ERROR_ALREADY_EXISTS;
  const int out = win32::detail::fileDescriptorOf(target, nullptr);
  struct stat made;
  if (out < 0 || fstat(out, &made) != 0 || refusedKind(made)) {
    CloseHandle(target);
    CloseHandle(source);
    return refuse("copyFile", "a target that is not a regular file with one name: " + to.leaf());
  }
  const bool copied = copySparse(in, out, info.st_size);
  const int error = errno;
  // The read-only attribute travels along; a new file is the broker's usual one.
  const bool readOnly = (info.st_mode & 0222) == 0;
  if (copied && (!replaced || readOnly)) {
    fchmod(out, readOnly ? (replaced ? made.st_mode & 0555 : 0444) : kMadeMode);
  }
  CloseHandle(target);
  CloseHandle(source);
  if (!copied) {
    struct stat now;
    if (!replaced && fstatat(to.folder(), to.leaf().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
      unlinkat(to.folder(), to.leaf().c_str(), 0);  // no half copy left behind
    }
    return result(HRESULT_FROM_WIN32(error == ECANCELED ? ERROR_OPERATION_ABORTED
                                                        : win32::detail::errnoToWin32(error)));
  }
  return result(S_OK);
}

Session::~Session() {
  // Releases a mapping that no later request came to release.
  if (pendingMapping_ != nullptr) CloseHandle(pendingMapping_);
}

// The full reason goes to the broker's log; the peer receives only an access-denied code.
Reply Session::refuse(const char* method, const std::string& what) {
  std::fprintf(stderr, "qel-broker: refused %s for uid %u pid %u: %s\n", method, peer_.uid,
               peer_.pid, what.c_str());
  // A stream's opener reads errno: access denied in its terms (EACCES), which 0x80070005 is not.
  if (std::strcmp(method, "openFile") == 0) return errnoReply(EACCES);
  return result(E_ACCESSDENIED);
}

Reply Session::handle(Request& request) {
  // A mapping kept for the peer to join by name lasts only until its next request, so the peer
  // must have joined it by then.
  if (pendingMapping_ != nullptr) {
    CloseHandle(pendingMapping_);
    pendingMapping_ = nullptr;
  }
  Reply reply = serve(request);
  // Closes whatever serve left in the request. A case that hands a passed descriptor on must take
  // it out of `request.fds` first, or it would be closed twice.
  wire::closeAll(request.fds);
  return reply;
}

Reply Session::serve(Request& request) {
  const char* name = methodName(request.method);
  switch (request.method) {
    case Method::Status: {
      Reply reply;
      std::ostringstream text;
      describePolicy(config_, text);
      reply.text = text.str();
      reply.numbers = {static_cast<std::uint32_t>(geteuid()), static_cast<std::uint32_t>(getpid())};
      return reply;
    }
    case Method::InitStep1: {
      std::uint32_t response = 0;
      if (getrandom(&response, sizeof response, 0) != sizeof response) return result(E_FAIL);
      nonce_ = request.numbers[0];
      response_ = response;
      step1Done_ = true;
      authorised_ = false;
      Reply reply;
      reply.numbers = {response};
      return reply;
    }
    case Method::InitStep2: {
      const std::uint32_t expected = wire::handshakeAnswer(nonce_, response_) ^ peer_.pid;
      if (!step1Done_ || request.numbers[0] != expected) {
        step1Done_ = false;
        return refuse(name, "a handshake answer that does not match");
      }
      authorised_ = true;
      return result(S_OK);
    }
    default:
      break;
  }
  if (!authorised_) return refuse(name, "a request before the handshake");

  // Paths: every string of a file method is a full path, pinned inside a root.
  const bool pathMethod =
      request.method == Method::CreateFile || request.method == Method::OpenFile ||
      request.method == Method::CreateDirectory || request.method == Method::SetFileAttributes ||
      request.method == Method::DeleteFile || request.method == Method::RemoveDirectory ||
      request.method == Method::CopyFile || request.method == Method::MoveFile;
  std::vector<PinnedPath> pinned;
  if (pathMethod) {
    const std::size_t paths =
        request.method == Method::CopyFile || request.method == Method::MoveFile ? 2 : 1;
    for (std::size_t i = 0; i < paths; ++i) {
      const auto& path = request.strings[i];
      PinnedPath pin;
      std::string reason;
      if (!path) return refuse(name, "no path");
      if (!pinPath(config_, *path, pin, reason)) return refuse(name, reason + ": " + shown(path));
      // A link in the last place may point anywhere: what opens or changes a file refuses it
      // (a deletion or a move handles the link itself, which is harmless).
      struct stat leaf;
      // (CreateFile opens without following a link and checks the names of what it opened,
      // so it looks only when the open fails.)
      const bool opens = request.method != Method::DeleteFile &&
                         request.method != Method::RemoveDirectory &&
                         request.method != Method::MoveFile && request.method != Method::CreateFile;
      if (opens && fstatat(pin.folder(), pin.leaf().c_str(), &leaf, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(leaf.st_mode)) {
          return refuse(name, "a symbolic link in the last place: " + shown(path));
        }
        // A second name of a file may have been made for a file elsewhere (where the kernel
        // does not protect hard links): opened by root, it would reach that file.
        if (!S_ISDIR(leaf.st_mode) && leaf.st_nlink > 1) {
          return refuse(name, "a file with more than one name: " + shown(path));
        }
      }
      pinned.push_back(std::move(pin));
    }
  }
  win32::detail::NoFollowScope noFollow;

  switch (request.method) {
    case Method::CreateFile:
      return createFile(pinned[0], request.numbers);
    case Method::OpenFile: {
      int flags = 0;
      bool writes = false;
      if (!request.strings[1] || !modeFlags(*request.strings[1], flags, writes)) {
        return errnoReply(EINVAL);
      }
      const PinnedPath& p = pinned[0];
      // A file nobody may write is not written, not even by root, as a direct open would not.
      struct stat before;
      if (writes && fstatat(p.folder(), p.leaf().c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(before.st_mode) && (before.st_mode & 0222) == 0 && (flags & O_EXCL) == 0) {
        return errnoReply(EACCES);
      }
      const int fd =
          openat(p.folder(), p.leaf().c_str(),
                 (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kMadeMode);
      if (fd < 0) return errnoReply(errno == ELOOP ? EACCES : errno);
      struct stat info;
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return errnoReply(S_ISDIR(info.st_mode) ? EISDIR : EACCES);
      }
      // The name may have become a second one between the look and the open.
      if (info.st_nlink > 1) {
        ::close(fd);
        return refuse(name, "a file with more than one name: " + shown(request.strings[0]));
      }
      fcntl(fd, F_SETFL, flags & O_APPEND);
      if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return errnoReply(error);
      }
      Reply reply;
      reply.numbers = {accessOfDescriptor(fd)};
      reply.fds = {fd};
      return reply;
    }
    case Method::CreateFileMapping: {
      const auto& n = request.numbers;  // protection, size high, size low
      const auto& mappingName = request.strings[0];
      const std::string name8 = mappingName ? qel::detail::wideToAnsi(*mappingName) : "";
      HANDLE mapping = nullptr;
      if (request.filePassed) {
        // The peer's own descriptor: it can only map what that descriptor lets it.
        const int fd = request.fds[0];
        request.fds.clear();
        HANDLE file = win32::detail::adoptFileDescriptor(fd, accessOfDescriptor(fd));
        if (file == nullptr) {
          ::close(fd);
          return lastErrorReply();
        }
        mapping = CreateFileMappingA(file, nullptr, n[0], n[1], n[2],
                                     mappingName ? name8.c_str() : nullptr);
        CloseHandle(file);
      } else {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, n[0], n[1], n[2],
                                     mappingName ? name8.c_str() : nullptr);
      }
      if (mapping == nullptr) return lastErrorReply();
      const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
      Reply reply;
      int fd = -1;
      std::uint64_t size = 0;
      bool writable = (n[0] & 0xFF) == PAGE_READWRITE;
      if (win32::detail::fileMappingOf(mapping, fd, size, writable)) {
        reply.fds = {fcntl(fd, F_DUPFD_CLOEXEC, 0)};
        CloseHandle(mapping);
        if (reply.fds[0] < 0) {
          reply.fds.clear();
          return result(HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES));
        }
      } else {
        pendingMapping_ = mapping;  // the peer joins it by name before its next request
      }
      reply.numbers = {existed ? 1u : 0u, writable ? 1u : 0u, static_cast<std::uint32_t>(size),
                       static_cast<std::uint32_t>(size >> 32)};
      return reply;
    }
    case Method::CreateDirectory:
      return booleanReply(CreateDirectoryA(pinned[0].viaFolder().c_str(), nullptr));
    case Method::SetFileAttributes:
      return booleanReply(SetFileAttributesA(pinned[0].viaFolder().c_str(), request.numbers[0]));
    case Method::DeleteFile:
      return booleanReply(DeleteFileA(pinned[0].viaFolder().c_str()));
    case Method::RemoveDirectory:
      return booleanReply(RemoveDirectoryA(pinned[0].viaFolder().c_str()));
    case Method::CopyFile:
      return copyFile(pinned[0], pinned[1], request.numbers[0] != 0);
    case Method::MoveFile: {
      // A move across file systems copies: only what a copy may read is moved.
      struct stat source;
      if (fstatat(pinned[0].folder(), pinned[0].leaf().c_str(), &source, AT_SYMLINK_NOFOLLOW) ==
              0 &&
          !S_ISREG(source.st_mode) && !S_ISDIR(source.st_mode) && !S_ISLNK(source.st_mode)) {
        return refuse(name,
                      "moving what is neither a file nor a folder: " + shown(request.strings[0]));
      }
      return booleanReply(MoveFileA(pinned[0].viaFolder().c_str(), pinned[1].viaFolder().c_str()));
    }
    default:
      break;
  }

  // Registry keys: the root is HKEY_LOCAL_MACHINE or a key the peer holds, named by its folder.
  std::string rootPath;
  if (request.rootKeyPassed && !win32::detail::storeKeyPathOf(request.fds[0], rootPath)) {
    return refuse(name, "a root key outside the registry store");
  }
  std::string keyPath;
  const auto& subKey = request.strings[0];
  if (!joinKeyPath(rootPath, subKey ? &*subKey : nullptr, keyPath)) {
    return refuse(name, "a malformed key path: " + shown(subKey));
  }
  const KeyPlace place = placeOf(config_, keyPath);
  if (place == KeyPlace::Outside)
    return refuse(name, "a key outside the product key: " + shown(keyPath));
  const bool mayWriteProductKey = peer_.writer;
  REGSAM access = KEY_ALL_ACCESS;
  DWORD options = 0;
  if (request.method == Method::RegCreateKeyEx || request.method == Method::RegOpenKeyEx) {
    options = request.numbers[0];
    access = request.numbers[1];
  }
  if (request.method == Method::RegDeleteKey) {
    if (place != KeyPlace::Below) return refuse(name, "deleting the product key");
    return result(
        HRESULT_FROM_WIN32(static_cast<DWORD>(RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()))));
  }
  const bool writes = (access & ~KEY_READ) != 0;
  if (place == KeyPlace::ProductKey && !mayWriteProductKey) {
    if (request.method == Method::RegOpenKey) {
      access = KEY_READ;  // RegOpenKey falls back to reading, as it does when writing is refused
    } else if (writes || request.method == Method::RegCreateKey) {
      return refuse(name,
                    "writing the product key needs root or its writers' group: " + shown(keyPath));
    }
  }
  HKEY key = nullptr;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  LSTATUS status = ERROR_SUCCESS;
  switch (request.method) {
    case Method::RegCreateKeyEx:
    case Method::RegCreateKey:
      status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, options, access,
                               nullptr, &key, &disposition);
      break;
    case Method::RegOpenKeyEx:
      status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), options, access, &key);
      break;
    case Method::RegOpenKey:
      status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, &key);
      break;
    default:
      return refuse(name, "an unknown method");
  }
  if (status != ERROR_SUCCESS) return result(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
  win32::detail::RegistryKeyDescriptors descriptors;
  Reply reply;
  if (win32::detail::keyDescriptorsOf(key, descriptors) == ERROR_SUCCESS) {
    reply.fds = {fcntl(descriptors.folder, F_DUPFD_CLOEXEC, 0),
                 fcntl(descriptors.values, F_DUPFD_CLOEXEC, 0)};
    // A key that may be written goes with its writers' lock, which the peer cannot open.
    if (descriptors.writers >= 0) {
      reply.fds.push_back(fcntl(descriptors.writers, F_DUPFD_CLOEXEC, 0));
    }
    reply.numbers = {descriptors.access, disposition};
  }
  RegCloseKey(key);
  bool whole = reply.fds.size() >= 2;
  for (const int fd : reply.fds) whole = whole && fd >= 0;
  if (!whole) {
    for (const int fd : reply.fds) {
      if (fd >= 0) ::close(fd);
    }
    return result(HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES));
  }
  return reply;
}

}  // namespace qel::broker
