#include "src/platform/objects/sync_objects.h"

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

}  // namespace

namespace detail {

DWORD waitObjectSlowly(SharedObject& o, Kind kind, DWORD milliseconds) {
  switch (kind) {
    case Kind::Mutex:
      return waitOn(o, milliseconds, waitMutex);
    case Kind::Event:
      return waitOn(o, milliseconds, waitEvent);
    default:
      return waitOn(o, milliseconds, waitSemaphore);
  }
}

}  // namespace detail

namespace {

// Every wait that cannot be settled at once. It holds the object for the whole wait, so that
// a handle closed meanwhile cannot free it.
[[gnu::noinline]] DWORD waitSlowly(HANDLE object, DWORD milliseconds) {
  const auto found = detail::lookupHandle(object);
  if (!found) return WAIT_FAILED;
  switch (found->kind()) {
    case Kind::Mutex:
    case Kind::Event:
    case Kind::Semaphore:
      return detail::waitObjectSlowly(static_cast<detail::ObjectHandle&>(*found).object(),
                                      found->kind(), milliseconds);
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
    const DWORD taken = detail::attemptObject(*o, kind);
    if (detail::settles(taken, milliseconds, kind)) return taken;
  }
  return waitSlowly(object, milliseconds);
}

}  // namespace win32
