// Mutexes, events and semaphores over shared records, and the waits on them.
#pragma once

#include <memory>

#include "src/platform/handles.h"
#include "src/platform/named_object.h"

namespace win32::detail {

// A handle to a mutex, event, semaphore (or named shared memory): every handle of one
// object in this process shares the object.
class ObjectHandle : public KernelObject {
 public:
  ObjectHandle(Kind kind, std::shared_ptr<SharedObject> object)
      : kind_(kind), object_(std::move(object)) {}
  Kind kind() const override { return kind_; }
  SharedObject& object() const { return *object_; }
  const std::shared_ptr<SharedObject>& shared() const { return object_; }

 private:
  Kind kind_;
  std::shared_ptr<SharedObject> object_;
};

// The object behind a handle of `kind`, from a per-thread cache; null when the handle is not
// of that kind (the last error then set). The pointer is valid while the handle stays open.
SharedObject* findObject(HANDLE handle, Kind kind);

// The same for any of mutex, event and semaphore, its kind in `kind`; null (last error
// untouched) for any other handle.
SharedObject* findSyncObject(HANDLE handle, Kind& kind);

// One attempt without waiting: WAIT_OBJECT_0 or WAIT_ABANDONED when taken, WAIT_TIMEOUT
// when not.
DWORD tryMutex(SharedObject& mutex);
DWORD tryEvent(SharedObject& event);
DWORD trySemaphore(SharedObject& semaphore);

// Waits up to `milliseconds` (INFINITE: no limit). Results as WaitForSingleObject.
DWORD waitMutex(SharedObject& mutex, DWORD milliseconds);
DWORD waitEvent(SharedObject& event, DWORD milliseconds);
DWORD waitSemaphore(SharedObject& semaphore, DWORD milliseconds);

// Abandons the mutexes the calling thread still owns; called as a thread ends (before it
// counts as ended), and by the thread-exit hook for threads that did not start here.
void abandonThreadMutexes();

// Waits for a thread handle's object to end.
DWORD waitThread(KernelObject& thread, DWORD milliseconds);

}  // namespace win32::detail
