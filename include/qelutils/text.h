// Text helpers: UTF-16/UTF-8 conversion, the library's byte string, and string splitting.
//
// Everything here works on its arguments only and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <utility>

#include <qelutils/export.h>

// Conversion between UTF-16 and UTF-8 limited to characters of up to three UTF-8 bytes.
// Each UTF-16 unit is encoded on its own (a surrogate pair becomes two three-byte sequences),
// and decoding does not check continuation bytes. A sequence cut off by the terminating zero
// yields nothing and ends the text; nothing past the terminator is read. A null pointer is an
// empty text.
namespace QelUtf8 {

// The UTF-8 form of a zero-terminated UTF-16 text.
QEL_API std::string wcstoutf8(const char16_t* text);
// The UTF-16 form of a zero-terminated UTF-8 text.
QEL_API std::u16string utf8towcs(const char* text);
// The number of bytes the decoding walk covers: 1, 2 or 3 per sequence by its lead byte.
QEL_API std::uint32_t utf8len(const char* text);

// The same for a counted text: the first `length` units, or fewer when a zero unit among them
// ends the text. Nothing past `length` is read.
QEL_API std::string wcstoutf8(const char16_t* text, std::size_t length);
QEL_API std::u16string utf8towcs(const char* text, std::size_t length);

// The same written into the caller's `out` (no terminator added): returns the size of the form
// (bytes of UTF-8, units of UTF-16); when that exceeds `capacity`, nothing is written. A capacity
// of three bytes a unit (wcstoutf8) or one unit a byte (utf8towcs) always suffices and is converted
// in one pass.
QEL_API std::size_t wcstoutf8(const char16_t* text, std::size_t length, char* out,
                              std::size_t capacity);
// UTF-8 into the caller's UTF-16 `out`, as wcstoutf8 above.
QEL_API std::size_t utf8towcs(const char* text, std::size_t length, char16_t* out,
                              std::size_t capacity);

// The same for standard strings; the text ends at its first zero unit.
inline std::string wcstoutf8(const std::u16string& text) {
  return wcstoutf8(text.data(), text.size());
}
// UTF-8 in a standard string as UTF-16.
inline std::u16string utf8towcs(const std::string& text) {
  return utf8towcs(text.data(), text.size());
}
// The bytes the decoding walk covers in a standard string's text, to its first zero byte.
inline std::uint32_t utf8len(const std::string& text) { return utf8len(text.c_str()); }

}  // namespace QelUtf8

// The library's byte string: a growable byte array that may hold zero bytes.
class QEL_API QelString : public std::basic_string<unsigned char> {
 public:
  // The standard byte string it is.
  using Base = std::basic_string<unsigned char>;
  using Base::Base;
  QelString() = default;
  // Takes the bytes of a standard byte string.
  QelString(const Base& bytes) : Base(bytes) {}
  // Takes over the bytes of a standard byte string.
  QelString(Base&& bytes) noexcept : Base(std::move(bytes)) {}

  // Replaces the contents with `length` bytes of the file from `offset` on (0: to the end; cut
  // at the end; nothing past it), opened for reading with `shareMode` through the facade.
  // Throws code 22 (open), 2 (size), 21 (positioning) or 19 (reading).
  void readFromFile(const char* path, std::uint32_t offset, std::uint32_t length,
                    std::uint32_t shareMode);
  // Replaces the file with the bytes, opened for writing with `shareMode` through the facade;
  // `flush` syncs them to the device. Throws code 22 (open) or 20 (writing); on failure the old
  // file stays whole, except one with other links or another owner, which is written in place.
  void writeToFile(const char* path, bool flush, std::uint32_t shareMode) const;
};
static_assert(sizeof(QelString) == sizeof(QelString::Base), "QelString adds no data members");

// Writes the bytes as two lower-case hexadecimal digits each; leaves the stream's fill at '0'
// and its base at decimal.
QEL_API std::ostream& operator<<(std::ostream& out, const QelString& bytes);
// Reads hexadecimal digits up to the first other character (which stays in the stream) into
// bytes; an odd count is read as if a '0' came first. No digit gives an empty string.
QEL_API std::istream& operator>>(std::istream& in, QelString& bytes);

// Appends the pieces of `text` between occurrences of `separator` to `pieces`, empty pieces
// included; an empty text gives one empty piece.
QEL_API void qelSplitString(const std::string& text, char separator,
                            std::list<std::string>& pieces);
