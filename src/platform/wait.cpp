#include "src/platform/sync_objects.h"

namespace win32 {
namespace {

using detail::Kind;

// Every wait that cannot be settled at once. It holds the object for the whole wait, so that
// a handle closed meanwhile cannot free it.
[[gnu::noinline]] DWORD waitSlowly(HANDLE object, DWORD milliseconds) {
  const auto found = detail::lookupHandle(object);
  if (!found) return WAIT_FAILED;
  switch (found->kind()) {
    case Kind::Mutex:
      return detail::waitMutex(static_cast<detail::ObjectHandle&>(*found).object(), milliseconds);
    case Kind::Event:
      return detail::waitEvent(static_cast<detail::ObjectHandle&>(*found).object(), milliseconds);
    case Kind::Semaphore:
      return detail::waitSemaphore(static_cast<detail::ObjectHandle&>(*found).object(),
                                   milliseconds);
    case Kind::Thread:
      return detail::waitThread(*found, milliseconds);
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  // The common case, an object that is free, costs one atomic operation and no lock.
  Kind kind = Kind::File;
  if (detail::SharedObject* o = detail::findSyncObject(object, kind)) {
    const DWORD taken = kind == Kind::Mutex   ? detail::tryMutex(*o)
                        : kind == Kind::Event ? detail::tryEvent(*o)
                                              : detail::trySemaphore(*o);
    // A mutex is looked at again slowly even for no wait: its owner may have died.
    if (taken != WAIT_TIMEOUT || (milliseconds == 0 && kind != Kind::Mutex)) return taken;
  }
  return waitSlowly(object, milliseconds);
}

}  // namespace win32
