// Notification around fork(), for process-wide locks that a child must not inherit held.
#pragma once

namespace win32::detail {

// A function called around fork(); it must not throw.
using ForkHook = void (*)() noexcept;

// Calls `prepare` in the forking thread before every fork, then `parent` in the parent and
// `child` in the child (its only thread); any of them may be null. The hooks go when the
// module that added them is unloaded. False when the system has no room for them.
bool addForkHooks(ForkHook prepare, ForkHook parent, ForkHook child);

}  // namespace win32::detail
