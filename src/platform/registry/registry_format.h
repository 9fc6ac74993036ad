// The bytes of a key's values file (described in README.md, "Registry"): a fixed header with
// two checksummed slots, each naming one snapshot of all the key's values elsewhere in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win32::detail {

inline constexpr char kValuesMagic[8] = {'Q', 'E', 'L', 'R', 'E', 'G', '0', '1'};
inline constexpr std::size_t kSlotSize = 40;
inline constexpr std::size_t kSlotOffset[2] = {8, 48};
// The header's size: snapshots start here.
inline constexpr std::size_t kHeaderSize = 128;
// No snapshot is larger: the whole key is read into memory on each change.
inline constexpr std::uint32_t kMaxSnapshot = 64u << 20;
// No key holds more values: each handle keeps them all, and a listing shows them all, so a key
// of a million tiny values would cost every reader seconds and a gigabyte. A snapshot that
// claims more is not whole.
inline constexpr std::uint32_t kMaxValues = 65536;
// Slot flag: the key was deleted; its handles see ERROR_KEY_DELETED.
inline constexpr std::uint32_t kSlotDeleted = 1;

// One header slot: which snapshot is current as of `generation` (0: an unused slot).
struct Slot {
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;  // of the snapshot's bytes
  std::uint32_t flags = 0;
};

struct RegValue {
  std::string name;  // UTF-8, the case first written
  std::uint32_t type = 0;
  std::string data;  // raw bytes (string types in UTF-16LE)
};

// Every value of a key, in the order they were first written, and the key's own name.
struct Snapshot {
  std::string keyName;
  std::vector<RegValue> values;
};

// CRC-32 (IEEE) of bytes, continuing from `crc`.
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// The 40 bytes of a slot, its own checksum last.
void encodeSlot(const Slot& slot, unsigned char* out);
// Reads a slot; false when its checksum does not match (torn, damaged or never written).
bool decodeSlot(const unsigned char* in, Slot& slot);

// The bytes of a snapshot.
std::string encodeSnapshot(const Snapshot& snapshot);
// Reads a snapshot whose checksum was verified; false when its structure is not sound.
bool decodeSnapshot(const std::string& bytes, Snapshot& snapshot);

// The header of a new values file: the magic and slot 0 naming the first snapshot, which is
// written at kHeaderSize.
std::string encodeNewFile(const Snapshot& snapshot);

// ASCII lower case, the form in which names compare.
std::string foldCase(const std::string& name);

}  // namespace win32::detail
