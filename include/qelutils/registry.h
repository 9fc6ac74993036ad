// The library's settings: named values under HKEY_LOCAL_MACHINE\SOFTWARE\Taloma Corporation\Quelba,
// read through a per-process cache. Keys are opened through the system-call facade, so a
// process without administrator rights writes through the broker, which writes this key only
// for root (group level 4): other users' writes throw. Safe from any thread.
//
// A failed write's text is built from the status the registry call returned, which is first
// made the thread's last error, on the direct path as on the broker's.
//
// The cache compares names byte-wise: two spellings of one value are two entries. A value that
// another process writes is seen here only after a refresh, or by a new process.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/export.h>

// Reads string value `name` (its data up to the first zero byte, whatever its type); false,
// `value` unchanged, when the key or value cannot be read. `refresh` bypasses the cache.
QEL_API bool qelRegQueryValue(const char* name, std::string& value, bool refresh);
// Reads 32-bit value `name` (any type with at most 4 bytes of data); false, `value` unchanged,
// when the key or value cannot be read or is longer. `refresh` bypasses the cache.
QEL_API bool qelRegQueryValue(const char* name, std::uint32_t& value, bool refresh);
// Writes string value `name` (REG_SZ), creating the key if missing; returns true. Throws code 2
// ("RegCreateKeyEx" or "RegSetValueEx" with the status as the Win32 error) on failure.
QEL_API bool qelRegSetValue(const char* name, const char* value);
// Writes 32-bit value `name` (REG_DWORD), creating the key if missing; returns true. Throws as
// the string form does.
QEL_API bool qelRegSetValue(const char* name, std::uint32_t value);
