/*
 * Turns a key's slots and snapshots into the bytes of a values file and back, checking them on the
 * way in. A slot carries its own checksum and also that of the snapshot it points at, so a reader
 * checks the slot first, then the snapshot's bytes, and only then decodes them. Nothing here does
 * file input or output or keeps state between calls.
 */
#include "src/platform/registry_format.h"

#include <array>
#include <cstring>

#include "src/foundation/endian.h"

namespace win32::detail {
namespace {

namespace le = qel::detail::le;

constexpr std::uint32_t kSnapshotMagic = 0x504E5351;  // "QSNP"

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight shift steps per entry, low bit first: 128 shifts down to 1 in seven steps, and the
    // eighth gives 0xEDB88320 as entry 128.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

void put32(std::string& out, std::uint32_t v) {
  char b[4];
  le::store32(b, v);
  out.append(b, 4);
}

// A bounds-checked reader over the snapshot's bytes.
struct Reader {
  const std::string& bytes;
  std::size_t at = 0;
  bool u32(std::uint32_t& v) {
    // `at` never passes the size, so this subtraction cannot wrap, whatever length a damaged file
    // claims.
    if (bytes.size() - at < 4) return false;
    v = le::load32(bytes.data() + at);
    at += 4;
    return true;
  }
  bool take(std::uint32_t length, std::string& out) {
    if (bytes.size() - at < length) return false;
    out.assign(bytes, at, length);
    at += length;
    return true;
  }
};

}  // namespace

// The complement on entry undoes the one on exit, so passing an earlier result as `crc` continues
// that checksum over further bytes.
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void encodeSlot(const Slot& slot, unsigned char* out) {
  // Bytes 28 to 35 hold no field but are under the checksum, so they need a fixed value; callers
  // may pass an uninitialised buffer.
  std::memset(out, 0, kSlotSize);
  le::store64(out, slot.generation);
  le::store64(out + 8, slot.offset);
  le::store32(out + 16, slot.length);
  le::store32(out + 20, slot.crc);
  le::store32(out + 24, slot.flags);
  le::store32(out + 36, crc32(out, 36));
}

// On a checksum mismatch `slot` is left as it was. Generation 0 is refused even with a good
// checksum, since a cache uses it for "nothing loaded".
bool decodeSlot(const unsigned char* in, Slot& slot) {
  if (le::load32(in + 36) != crc32(in, 36)) return false;
  slot.generation = le::load64(in);
  slot.offset = le::load64(in + 8);
  slot.length = le::load32(in + 16);
  slot.crc = le::load32(in + 20);
  slot.flags = le::load32(in + 24);
  return slot.generation != 0;
}

std::string encodeSnapshot(const Snapshot& snapshot) {
  std::size_t size = 12 + snapshot.keyName.size();
  // A 3-byte key name and one value with a 2-byte name and 4 data bytes take 12 + 3 + 12 + 2 + 4 =
  // 33 bytes.
  for (const RegValue& v : snapshot.values) size += 12 + v.name.size() + v.data.size();
  std::string out;
  out.reserve(size);
  put32(out, kSnapshotMagic);
  put32(out, static_cast<std::uint32_t>(snapshot.values.size()));
  put32(out, static_cast<std::uint32_t>(snapshot.keyName.size()));
  out += snapshot.keyName;
  for (const RegValue& v : snapshot.values) {
    put32(out, v.type);
    put32(out, static_cast<std::uint32_t>(v.name.size()));
    put32(out, static_cast<std::uint32_t>(v.data.size()));
    out += v.name;
    out += v.data;
  }
  return out;
}

// On false `snapshot` may be partly filled, so its contents must not be used.
bool decodeSnapshot(const std::string& bytes, Snapshot& snapshot) {
  Reader in{bytes};
  std::uint32_t magic = 0, count = 0, nameLength = 0;
  if (!in.u32(magic) || magic != kSnapshotMagic || !in.u32(count) || !in.u32(nameLength) ||
      !in.take(nameLength, snapshot.keyName)) {
    return false;
  }
  // Each value takes at least 12 bytes: a count past that is damage, not a reason to allocate.
  if (count > (bytes.size() - in.at) / 12) return false;
  snapshot.values.clear();
  snapshot.values.resize(count);
  for (RegValue& v : snapshot.values) {
    std::uint32_t dataLength = 0;
    if (!in.u32(v.type) || !in.u32(nameLength) || !in.u32(dataLength) ||
        !in.take(nameLength, v.name) || !in.take(dataLength, v.data)) {
      return false;
    }
  }
  // Bytes left over after the last value also count as damage.
  return in.at == bytes.size();
}

// The second slot stays zero and so decodes as invalid, which makes slot 0 current and sends the
// first update to slot 1.
std::string encodeNewFile(const Snapshot& snapshot) {
  const std::string body = encodeSnapshot(snapshot);
  std::string file(kHeaderSize, '\0');
  std::memcpy(file.data(), kValuesMagic, sizeof kValuesMagic);
  Slot first;
  first.generation = 1;
  first.offset = kHeaderSize;
  first.length = static_cast<std::uint32_t>(body.size());
  first.crc = crc32(body.data(), body.size());
  encodeSlot(first, reinterpret_cast<unsigned char*>(file.data() + kSlotOffset[0]));
  return file + body;
}

// Changes only ASCII letters, byte by byte; other bytes, such as those of UTF-8 sequences, stay
// distinct.
std::string foldCase(const std::string& name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace win32::detail
