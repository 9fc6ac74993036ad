#include "src/platform/sync_objects.h"

namespace win32 {
namespace {

using detail::Kind;

// One wait on a mutex, event or semaphore; one whose file was cut short, before or during the
// wait, fails.
DWORD waitOn(detail::SharedObject& o, DWORD milliseconds,
             DWORD (*wait)(detail::SharedObject&, DWORD)) {
  if (o.broken()) return detail::failBrokenWait(o, WAIT_FAILED);
  const DWORD result = wait(o, milliseconds);
  return o.broken() ? detail::failBrokenWait(o, result) : result;
}

// Every wait that cannot be settled at once. It holds the object for the whole wait, so that
// a handle closed meanwhile cannot free it.
[[gnu::noinline]] DWORD waitSlowly(HANDLE object, DWORD milliseconds) {
  const auto found = detail::lookupHandle(object);
  if (!found) return WAIT_FAILED;
  switch (found->kind()) {
    case Kind::Mutex:
      return waitOn(static_cast<detail::ObjectHandle&>(*found).object(), milliseconds,
                    detail::waitMutex);
    case Kind::Event:
      return waitOn(static_cast<detail::ObjectHandle&>(*found).object(), milliseconds,
                    detail::waitEvent);
    case Kind::Semaphore:
      return waitOn(static_cast<detail::ObjectHandle&>(*found).object(), milliseconds,
                    detail::waitSemaphore);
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
    if (o->broken()) [[unlikely]]
      return detail::failBrokenWait(*o, WAIT_FAILED);
    const DWORD taken = kind == Kind::Mutex   ? detail::tryMutex(*o)
                        : kind == Kind::Event ? detail::tryEvent(*o)
                                              : detail::trySemaphore(*o);
    // The attempt itself may have met the file cut short.
    if (o->broken()) [[unlikely]]
      return detail::failBrokenWait(*o, taken);
    // A mutex is looked at again slowly even for no wait: its owner may have died.
    if (taken != WAIT_TIMEOUT || (milliseconds == 0 && kind != Kind::Mutex)) return taken;
  }
  return waitSlowly(object, milliseconds);
}

}  // namespace win32
