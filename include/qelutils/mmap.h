// Memory-mapped files and named shared memory: one view, made at construction and kept until
// destruction, with a pointer to its bytes.
//
// Three forms: a read-only view of a range of an existing file, a writable view of a whole file
// (created and sized first), and a writable view of shared memory that every process opening
// the same name shares. Sizes and offsets are 32-bit. Every failure throws QELExceptionImpl
// with code 2 (open: 22 for a read-only view, 18 for a whole-file view). One object is used by
// one thread at a time; a view is never copied. A file that another process cuts shorter under
// a live view does not kill the process: the lost pages read as zeros from then on.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

// One view of a file or of named shared memory, from construction to destruction.
class QEL_API QelMmap {
 public:
  // Read-only view of `length` bytes of `path` from `offset` (0: to the end; cut at the end);
  // `exclusive` lets nobody else open the file while the view is being made.
  QelMmap(const char* path, bool exclusive, std::uint32_t offset, std::uint32_t length);
  // The same with a UTF-16 path.
  QelMmap(const char16_t* path, bool exclusive, std::uint32_t offset, std::uint32_t length);
  // Writable view of the whole file `path` (created if missing), first set to `size` bytes or,
  // with `append`, to its size plus `size`; a result past 4 GiB throws before the file changes.
  QelMmap(const char* path, std::uint32_t size, bool append);
  // The same with a UTF-16 path.
  QelMmap(const char16_t* path, std::uint32_t size, bool append);
  // Writable view of `size` bytes of the shared memory `name` (null: private to this object);
  // `created` tells whether this call made it. Memory found shorter is extended to `size`.
  QelMmap(std::uint32_t size, const char* name, bool& created);
  // Unmaps the view and closes the mapping.
  ~QelMmap();
  QelMmap(const QelMmap&) = delete;
  QelMmap& operator=(const QelMmap&) = delete;

  // The number of bytes the caller may use.
  std::uint32_t size() const;
  // The caller's first byte.
  void* addr() const;
  // The caller's first byte (the same as addr()).
  void* data() const;
  // The file offset asked for (0 for whole files and shared memory).
  std::uint32_t offset() const;
  // The byte at `index`; throws code 2 ("QelMmap: access out of range") past the end.
  std::uint8_t at(std::uint32_t index) const;

 private:
  struct Record;
  Record* record_;
};
