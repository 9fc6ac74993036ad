#include "src/platform/process/fork_hooks.h"

#include <pthread.h>

#include "src/platform/base/handles.h"

namespace win32::detail {

bool addForkHooks(ForkHook prepare, ForkHook parent, ForkHook child) {
  // glibc drops the handlers of a shared object when it is unloaded.
  return pthread_atfork(prepare, parent, child) == 0;
}

namespace {

// Every handle call takes the table's lock, for in-memory work only: a fork waits for the one
// in progress, so that the child finds the table whole and its lock free.
const bool gHandleTableAcrossFork =
    addForkHooks(&lockHandleTable, &unlockHandleTable, &unlockHandleTable);

}  // namespace

}  // namespace win32::detail
