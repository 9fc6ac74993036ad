// Address ranges mapped from files that another process may cut short (object files, which any
// user may write, and the files under views). A page past the new end of such a file would kill
// every process touching it with SIGBUS; the fault handler instead puts zero-filled private
// pages in its place and marks the range broken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace win32::detail {

// Registers [start, start + length), mapped with `protection` (PROT_*) from `fd` at `offset`;
// `broken` (may be null) is set to 1 once its file was found cut short. `fd` and `broken` must
// outlive the registration. Installs the fault handlers. Returns the range's id, or -1 with
// ERROR_NO_SYSTEM_RESOURCES when 2^20 are in use or the table cannot grow (no memory).
int guardMappedRange(void* start, std::size_t length, int protection,
                     std::atomic<std::uint32_t>* broken, int fd, std::uint64_t offset);

// Forgets a range before it is unmapped (-1: nothing); waits for a repair of it that another
// thread's handler has under way.
void unguardMappedRange(int id);

// For the SIGBUS handler (async-signal-safe): when `address` lies in a registered range past
// the current end of its file, maps zero-filled pages over the part of the range past that end,
// marks it broken and returns true; the faulting access can then be retried. Pages the file
// still holds are never replaced.
bool repairMappedRange(std::uintptr_t address);

}  // namespace win32::detail
