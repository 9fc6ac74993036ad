// Notification of a thread's end, as a module's entry point receives it on Windows.
#pragma once

namespace win32::detail {

// A function called on a thread that is ending, while its slot values (TlsGetValue) can still
// be read. It must not throw.
using ThreadDetachHook = void (*)() noexcept;

// Adds a hook for every thread that ends from now on; false when all places are taken.
bool addThreadDetachHook(ThreadDetachHook hook);

// Makes sure the calling thread's end runs the hooks. Every thread that stores a non-null
// value in a slot is watched already. False with ERROR_NOT_ENOUGH_MEMORY on failure.
bool watchThreadDetach();

// Runs the calling thread's end now (the hooks, then its slot values go), if it is watched: a
// thread of CreateThread does so before its handle is signalled, as on Windows.
void endThreadNow() noexcept;

}  // namespace win32::detail
