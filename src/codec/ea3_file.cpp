// The EA3 header behind its leading tag: loaded from memory or a file, rewritten in place.
#include <cstring>

#include <qelutils/ea3.h>

#include "src/codec/header_file.h"
#include "src/codec/id3_tag_size.h"
#include "src/foundation/byte_cursor.h"
#include "src/foundation/throw.h"

namespace {

using namespace qel::detail;

constexpr std::uint32_t kHeaderSize = sizeof(Ea3::Header);

// Share modes: a reader lets others read, an update needs the file to itself, and the
// recogniser tolerates readers and writers.
constexpr win32::DWORD kReaderShare = win32::FILE_SHARE_READ;
constexpr win32::DWORD kUpdateShare = 0;
constexpr win32::DWORD kProbeShare = win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE;

// Reads the tag header at the start of `file` and leaves the file positioned at the EA3 header.
std::uint32_t seekPastTag(HeaderFile& file) {
  std::uint8_t head[kId3TagHeaderSize];
  file.read(head, sizeof head, QelError::Read);
  const std::uint32_t tag = id3TagSize(head);
  file.seek(tag, QelError::Seek);
  return tag;
}

}  // namespace

std::uint32_t Ea3::getId3TagSize(const void* p) { return id3TagSize(p); }

Ea3::Header::Header(const void* data, std::uint32_t size, std::uint32_t* headerEnd) {
  init(data, size, headerEnd);
}

Ea3::Header::Header(const char* path, std::uint32_t* headerEnd, std::uint32_t* dataSize,
                    std::uint32_t* id3Size) {
  init(path, headerEnd, dataSize, id3Size);
}

void Ea3::Header::init(const void* data, std::uint32_t size, std::uint32_t* headerEnd) {
  if (data == nullptr || size < kId3TagHeaderSize) {
    qelThrow(QelError::InvalidData, "short EA3 file");
  }
  const std::uint32_t tag = id3TagSize(data);
  if (!fitsWithin(tag, kHeaderSize, size)) qelThrow(QelError::InvalidData, "short EA3 file");
  std::memcpy(static_cast<void*>(this), static_cast<const std::uint8_t*>(data) + tag, kHeaderSize);
  if (headerEnd != nullptr) *headerEnd = tag + kHeaderSize;
}

void Ea3::Header::init(const char* path, std::uint32_t* headerEnd, std::uint32_t* dataSize,
                       std::uint32_t* id3Size) {
  HeaderFile file(path, win32::GENERIC_READ, kReaderShare, QelError::Open);
  const std::uint32_t tag = seekPastTag(file);
  // A tag that claims more than the file holds ends in a short read here.
  file.read(static_cast<void*>(this), kHeaderSize, QelError::Read);
  const std::uint64_t end = file.position(QelError::Seek);
  const std::uint64_t total = file.size(QelError::Seek);
  const std::uint64_t rest = total > end ? total - end : 0;
  if (headerEnd != nullptr) *headerEnd = static_cast<std::uint32_t>(end);
  // The count is 32-bit: a file with 4 GiB or more after the header reports the largest count.
  if (dataSize != nullptr) *dataSize = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(rest);
  if (id3Size != nullptr) *id3Size = tag;
}

void Ea3::updateHeader(const char* path, const Header& header) {
  HeaderFile file(path, win32::GENERIC_READ | win32::GENERIC_WRITE, kUpdateShare, QelError::Open);
  std::uint8_t head[kId3TagHeaderSize];
  file.read(head, sizeof head, QelError::Read);
  const std::uint32_t tag = id3TagSize(head);
  // The header is rewritten only where one can be: a tag that claims more bytes than the file
  // holds would otherwise make the write grow the file.
  if (!fitsWithin(tag, kHeaderSize, file.size(QelError::Seek))) {
    file.fail(QelError::Seek, win32::ERROR_HANDLE_EOF);
  }
  file.seek(tag, QelError::Seek);
  file.write(&header, kHeaderSize, QelError::Write);
}

std::uint32_t Ea3::rewriteHeader(const char* path, const std::function<void(Header&)>& change) {
  HeaderFile file(path, win32::GENERIC_READ | win32::GENERIC_WRITE, kUpdateShare, QelError::Open);
  const std::uint64_t size = file.size(QelError::Seek);
  std::uint8_t head[kId3TagHeaderSize];
  if (size < sizeof head) qelThrow(QelError::InvalidData, "no EA3 header");
  file.read(head, sizeof head, QelError::Read);
  const std::uint32_t tag = id3TagSize(head);
  if (!fitsWithin(tag, kHeaderSize, size)) qelThrow(QelError::InvalidData, "no EA3 header");
  file.seek(tag, QelError::Seek);
  Header header;
  file.read(static_cast<void*>(&header), kHeaderSize, QelError::Read);
  if (std::memcmp(header.data(), "EA3", 3) != 0) qelThrow(QelError::InvalidData, "no EA3 header");
  change(header);
  file.seek(tag, QelError::Seek);
  file.write(&header, kHeaderSize, QelError::Write);
  return tag;
}

bool Ea3::isQLAFile(const char* path) {
  if (path == nullptr) return false;
  try {
    HeaderFile file(path, win32::GENERIC_READ, kProbeShare, QelError::Open);
    seekPastTag(file);
    std::uint8_t header[kHeaderSize] = {};
    file.read(header, kHeaderSize, QelError::Read);
    return std::memcmp(header, "EA3", 3) == 0;
  } catch (const QELExceptionImpl&) {
    return false;
  }
}
