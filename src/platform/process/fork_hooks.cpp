#include "src/platform/process/fork_hooks.h"

#include <pthread.h>

namespace win32::detail {

bool addForkHooks(ForkHook prepare, ForkHook parent, ForkHook child) {
  // glibc drops the handlers of a shared object when it is unloaded.
  return pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace win32::detail
