// Bounds-checked reading and writing of outside bytes.
//
// A ByteReader consumes a span front to back; every read checks what is left first, with
// size arithmetic in 64 bits, and throws the code it was made with on short input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "src/base/endian.h"
#include "src/foundation/throw.h"

namespace qel::detail {

// True when [offset, offset + length) lies inside `total` bytes, without wrap-around.
inline bool fitsWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
  return offset <= total && length <= total - offset;
}

class ByteReader {
 public:
  // Reads `bytes`; short input throws `code` with `text`.
  ByteReader(std::span<const std::uint8_t> bytes, std::int32_t code, std::string text)
      : bytes_(bytes), code_(code), text_(std::move(text)) {}
  ByteReader(const void* data, std::size_t size, std::int32_t code, std::string text)
      : ByteReader(std::span(static_cast<const std::uint8_t*>(data), size), code, std::move(text)) {
  }

  // Bytes not yet read.
  std::size_t remaining() const { return bytes_.size() - pos_; }
  // Bytes read so far.
  std::size_t position() const { return pos_; }
  // The unread bytes.
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

  std::uint8_t u8() { return *need(1); }
  std::uint16_t be16() { return be::load16(need(2)); }
  std::uint32_t be24() { return be::load24(need(3)); }
  std::uint32_t be32() { return be::load32(need(4)); }
  std::uint64_t be64() { return be::load64(need(8)); }
  std::uint16_t le16() { return le::load16(need(2)); }
  std::uint32_t le32() { return le::load32(need(4)); }
  std::uint64_t le64() { return le::load64(need(8)); }

  // Skips `count` bytes; throws when fewer are left.
  void skip(std::uint64_t count) { need(count); }
  // The next `count` bytes as a span; throws when fewer are left.
  std::span<const std::uint8_t> bytes(std::uint64_t count) {
    const std::uint8_t* p = need(count);
    return {p, static_cast<std::size_t>(count)};
  }
  // A reader over the next `count` bytes, with this reader's error; throws when fewer are left.
  ByteReader take(std::uint64_t count) { return ByteReader(bytes(count), code_, text_); }

 private:
  const std::uint8_t* need(std::uint64_t count) {
    if (count > remaining()) qelThrow(code_, text_);
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += static_cast<std::size_t>(count);
    return p;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::int32_t code_;
  std::string text_;
};

// Appends integers and bytes to a vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void be16(std::uint16_t v) { be::store16(grow(2), v); }
  void be32(std::uint32_t v) { be::store32(grow(4), v); }
  void le16(std::uint16_t v) { le::store16(grow(2), v); }
  void le32(std::uint32_t v) { le::store32(grow(4), v); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::uint8_t* grow(std::size_t n) {
    out_.resize(out_.size() + n);
    return out_.data() + out_.size() - n;
  }
  std::vector<std::uint8_t>& out_;
};

}  // namespace qel::detail
