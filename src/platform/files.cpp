#include "src/platform/files.h"

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "src/platform/handles.h"
#include "src/platform/last_error.h"

namespace win32::detail {
namespace {

// An open file: its descriptor and the access it was opened with.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
  ~FileObject() override { ::close(fd_); }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  Kind kind() const override { return Kind::File; }
  int fd() const { return fd_; }
  DWORD access() const { return access_; }

 private:
  int fd_;
  DWORD access_;
};

}  // namespace

int fileDescriptorOf(HANDLE file, DWORD* access) {
  const auto object = lookupHandleAs<FileObject>(file, Kind::File);
  if (!object) return -1;
  if (access != nullptr) *access = object->access();
  return object->fd();
}

int duplicateFileDescriptorOf(HANDLE file, DWORD* access) {
  const auto object = lookupHandleAs<FileObject>(file, Kind::File);
  if (!object) return -1;
  const int copy = fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    setLastErrorFromErrno();
    return -1;
  }
  if (access != nullptr) *access = object->access();
  return copy;
}

HANDLE adoptFileDescriptor(int fd, DWORD access) {
  if (fd < 0 || (access & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return insertHandle(std::make_shared<FileObject>(fd, access));
}

}  // namespace win32::detail
