/*
 * Converts header slots and key snapshots to little-endian bytes and back, and computes the CRC-32
 * that covers both. When writing, a snapshot is encoded first, because its length and checksum go
 * into the slot that names it. When reading, a decoded slot gives the offset, length and checksum
 * of a snapshot. decodeSnapshot checks structure only, so its caller must compare that checksum
 * beforehand. The only shared state is a constant table.
 */
#include "src/platform/registry/registry_format.h"

#include <cstring>

#include "src/base/endian.h"

namespace win32::detail {
namespace {

namespace le = qel::detail::le;

// Stored low byte first, so the file's bytes read Q, S, N, P in order.
constexpr std::uint32_t kSnapshotMagic = 0x504E5351;  // "QSNP"

// Slicing by 8: table k gives the CRC of a byte followed by k zero bytes. Plain arrays, so
// that unoptimised (sanitizer) builds index them without a call per byte.
struct CrcTables {
  std::uint32_t t[8][256];
};

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  auto& t = tables.t;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    // Appends one zero byte to the CRC held in the previous table, so table k must be complete
    // before table k + 1.
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

// A bounds-checked reader over the snapshot's bytes.
struct Reader {
  const std::string& bytes;
  std::size_t at = 0;
  bool u32(std::uint32_t& v) {
    // `at` never passes the end, so the subtraction cannot wrap, whereas adding a damaged length
    // to `at` might.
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

// The inversion on entry undoes the one on return, so passing an earlier result as `crc` continues
// it over the next bytes.
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& kCrc = kCrcTables.t;
  crc = ~crc;
  for (; size >= 8; p += 8, size -= 8) {
    const std::uint32_t low =
        (p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24) ^
        crc;
    const std::uint32_t high =
        p[4] | std::uint32_t{p[5]} << 8 | std::uint32_t{p[6]} << 16 | std::uint32_t{p[7]} << 24;
    // The first of the eight bytes has seven after it and so uses table 7; the last uses table 0.
    crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
          kCrc[4][low >> 24] ^ kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^
          kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
  }
  for (; size > 0; ++p, --size) crc = kCrc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void encodeSlot(const Slot& slot, unsigned char* out) {
  // Bytes 28 to 35 hold no field but are under the checksum, so they must have a fixed value.
  std::memset(out, 0, kSlotSize);
  le::store64(out, slot.generation);
  le::store64(out + 8, slot.offset);
  le::store32(out + 16, slot.length);
  le::store32(out + 20, slot.crc);
  le::store32(out + 24, slot.flags);
  le::store32(out + 36, crc32(out, 36));
}

bool decodeSlot(const unsigned char* in, Slot& slot) {
  if (le::load32(in + 36) != crc32(in, 36)) return false;
  slot.generation = le::load64(in);
  slot.offset = le::load64(in + 8);
  slot.length = le::load32(in + 16);
  slot.crc = le::load32(in + 20);
  slot.flags = le::load32(in + 24);
  // Generation 0 marks an unused slot, refused even when its checksum matches; `slot` has been
  // overwritten by then.
  return slot.generation != 0;
}

std::string encodeSnapshot(const Snapshot& snapshot) {
  // Must equal exactly what is written below, since put and copy check no bounds. A 2-byte key
  // name and one value with a 1-byte name and 4 data bytes give 12 + 2 + 12 + 1 + 4 = 31.
  std::size_t size = 12 + snapshot.keyName.size();
  for (const RegValue& v : snapshot.values) size += 12 + v.name.size() + v.data.size();
  std::string out(size, '\0');
  char* at = out.data();
  const auto put = [&at](std::uint32_t v) {
    le::store32(at, v);
    at += 4;
  };
  const auto copy = [&at](const std::string& bytes) {
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  put(kSnapshotMagic);
  put(static_cast<std::uint32_t>(snapshot.values.size()));
  put(static_cast<std::uint32_t>(snapshot.keyName.size()));
  copy(snapshot.keyName);
  for (const RegValue& v : snapshot.values) {
    put(v.type);
    put(static_cast<std::uint32_t>(v.name.size()));
    put(static_cast<std::uint32_t>(v.data.size()));
    copy(v.name);
    copy(v.data);
  }
  return out;
}

// On failure `snapshot` may be left partly filled.
bool decodeSnapshot(const std::string& bytes, Snapshot& snapshot) {
  Reader in{bytes};
  std::uint32_t magic = 0, count = 0, nameLength = 0;
  if (!in.u32(magic) || magic != kSnapshotMagic || !in.u32(count) || !in.u32(nameLength) ||
      !in.take(nameLength, snapshot.keyName)) {
    return false;
  }
  // Each value takes at least 12 bytes: a count past that is damage, not a reason to allocate.
  if (count > kMaxValues || count > (bytes.size() - in.at) / 12) return false;
  snapshot.values.clear();
  snapshot.values.resize(count);
  for (RegValue& v : snapshot.values) {
    std::uint32_t dataLength = 0;
    if (!in.u32(v.type) || !in.u32(nameLength) || !in.u32(dataLength) ||
        !in.take(nameLength, v.name) || !in.take(dataLength, v.data)) {
      return false;
    }
  }
  // Bytes left over after the last value also make the snapshot unsound.
  return in.at == bytes.size();
}

std::string encodeNewFile(const Snapshot& snapshot) {
  const std::string body = encodeSnapshot(snapshot);
  std::string file(kHeaderSize, '\0');
  std::memcpy(file.data(), kValuesMagic, sizeof kValuesMagic);
  Slot first;
  // Generation 1 is the lowest that decodeSlot accepts. Slot 1 stays zero, that is, unused.
  first.generation = 1;
  first.offset = kHeaderSize;
  first.length = static_cast<std::uint32_t>(body.size());
  first.crc = crc32(body.data(), body.size());
  encodeSlot(first, reinterpret_cast<unsigned char*>(file.data() + kSlotOffset[0]));
  return file + body;
}

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass unchanged, so the
// length stays the same and the locale has no effect.
std::string foldCase(const std::string& name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace win32::detail
