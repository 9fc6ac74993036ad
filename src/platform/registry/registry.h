// What the handle broker and its client need from a registry key handle: the descriptors that
// make up an open key, to pass with SCM_RIGHTS, and the way back from received descriptors to
// a key handle.
//
// An open key is two descriptors: its folder in the store (O_RDONLY | O_DIRECTORY, for the
// keys below it) and its values file (O_RDONLY for read access, O_RDWR when the key was opened
// with a write right: KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE); a key opened with a write
// right has a third, its writers' lock file (O_RDWR), which only the store's owner may open.
// Reads and writes of values go through these alone, so a receiver that may not write the
// store itself reads and writes a key the broker opened for it exactly as the broker would.
//
// The broker side:
//   HKEY key;  RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, access, nullptr, &key, &d);
//   win32::detail::RegistryKeyDescriptors out;
//   keyDescriptorsOf(key, out);         // borrowed: send them, then RegCloseKey(key)
// The client side, with the received descriptors (owned by the call from then on):
//   HKEY key;  adoptKeyDescriptors(folderFd, valuesFd, writersFd, access, &key);
#pragma once

#include <string>

#include <qelutils/win32.h>

namespace win32::detail {

// The descriptors and metadata of an open key.
struct RegistryKeyDescriptors {
  int folder = -1;    // the key's folder
  int values = -1;    // its values file
  int writers = -1;   // its writers' lock file (-1 for a key that may not be written)
  REGSAM access = 0;  // the access the key was opened with (what the values file allows)
  std::string path;   // its path below HKEY_LOCAL_MACHINE as opened (last name as stored)
};

// The descriptors of an open key handle (HKEY_LOCAL_MACHINE included), borrowed: they stay
// the key's and are valid while it is open. 6 for a bad key handle; else 0.
LSTATUS keyDescriptorsOf(HKEY key, RegistryKeyDescriptors& out);

// Makes a new key handle from a received folder, values file and writers' lock descriptor (-1
// when none came) and the access it was opened with; the call owns the descriptors from then
// on (closed also on failure). 87 when they are not a key's folder, values file and lock file
// (open for reading and writing), 5 when `access` asks for a write right that the values file
// was not opened for, 1015 when the values file is not one.
LSTATUS adoptKeyDescriptors(int folder, int values, int writers, REGSAM access, HKEY* result);

// The path below HKEY_LOCAL_MACHINE (names in ASCII lower case, as they compare, joined by
// "\\"; "" for the root) of a folder descriptor that lies inside the store root,
// found by walking up from it; false when it lies outside the store. For a broker that
// receives a client's key as the root of a request.
bool storeKeyPathOf(int folder, std::string& path);

}  // namespace win32::detail
