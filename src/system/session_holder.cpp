#include "src/system/session_holder.h"

#include <cstring>
#include <new>

#include <qelutils/exception.h>
#include <qelutils/probe.h>
#include <qelutils/syscalls.h>

#include "src/foundation/throw.h"
#include "src/platform/com/broker_client.h"
#include "src/platform/com/broker_protocol.h"
#include "src/platform/process/fork_hooks.h"
#include "src/system/broker_result.h"

namespace qel::detail {
namespace {

// How long `get` waits for the worker; the worker's own connect and handshake give up sooner.
constexpr win32::DWORD kStartMillis = 15000;
// How long unloading waits for the worker to end.
constexpr win32::DWORD kJoinMillis = 5000;

}  // namespace

void OwnedHandle::reset(win32::HANDLE handle, bool owned) {
  if (handle_ != nullptr && owned_) win32::CloseHandle(handle_);
  handle_ = handle;
  owned_ = handle != nullptr && owned;
}

SessionHolder::SessionHolder() {
  enabled.store(qelutil(4) != 0 && qelutil(1) < 4, std::memory_order_release);
  // A fork never waits for these locks (a start may hold one for seconds): the child makes
  // them again, as nobody holds them in its only thread.
  win32::detail::addForkHooks([]() noexcept {}, []() noexcept {},
                              []() noexcept { instance().afterForkInChild(); });
}

void SessionHolder::afterForkInChild() noexcept {
  new (&lock) QelCriticalSection();
  new (&qelutil9()->lock) QelCriticalSection();
  if (starting_.load()) {
    // The thread that was starting the broker is not in the child: start again on next use.
    factory = nullptr;
    workerOk.store(true);
    starting_.store(false);
  }
  made_.store(nullptr);
  // The worker and its events are the parent's; a broker object the child keeps makes a
  // connection of its own on first use.
  thread.forget();
  readyEvent.forget();
  releaseEvent.forget();
}

// The event wakes the worker so that it can release the broker. The wait comes before the members
// are destroyed, since the worker still uses them, and is bounded so that unloading cannot hang.
SessionHolder::~SessionHolder() {
  if (releaseEvent.get() != nullptr) win32::SetEvent(releaseEvent.get());
  // A forked child has no worker of its own to wait for.
  if (thread.get() != nullptr && win32::GetCurrentProcessId() == workerProcess_) {
    win32::WaitForSingleObject(thread.get(), kJoinMillis);
  }
}

SessionHolder& SessionHolder::instance() {
  static SessionHolder holder;
  return holder;
}

// A real factory replaced here is not lost: the worker keeps its own pointer and releases that
// one.
void SessionHolder::replaceForTest(bool enable, IQelHandleFactory* replacement) {
  QelScopedLock hold(lock);
  factory = replacement;
  workerOk.store(true);
  enabled.store(enable, std::memory_order_release);
}

IQelHandleFactory* SessionHolder::get() {
  QelScopedLock hold(lock);
  if (!isEnabled()) qelThrow(2, "SessionHolder::get: wrong calling context");
  if (factory != nullptr) return factory;
  starting_.store(true);
  struct Started {
    std::atomic<bool>& flag;
    ~Started() { flag.store(false); }
  } started{starting_};
  try {
    readyEvent.reset(win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr));
    releaseEvent.reset(win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr));
    if (readyEvent.get() == nullptr || releaseEvent.get() == nullptr) {
      qelThrowWin32(2, "CreateEvent");
    }
    workerProcess_ = win32::GetCurrentProcessId();
    thread.reset(win32::CreateThread(nullptr, 0, &SessionHolder::worker, this, 0, nullptr));
    if (thread.get() == nullptr) qelThrowWin32(2, "_beginthreadex");
    const win32::DWORD waited = win32::WaitForSingleObject(readyEvent.get(), kStartMillis);
    if (waited == win32::WAIT_TIMEOUT) {
      // The worker is stuck somewhere: give up as a failed start; it ends on its own.
      workerOk.store(false);
      qelThrow(2, "SessionHolder worker");
    }
    if (waited != win32::WAIT_OBJECT_0) qelThrowWin32(2, "WaitForSingleObject");
    if (!workerOk.load()) qelThrow(2, "SessionHolder worker");
    factory = made_.load();
    return factory;
  } catch (...) {
    enabled.store(false, std::memory_order_release);
    throw;
  }
}

win32::DWORD SessionHolder::worker(void* argument) {
  auto& holder = *static_cast<SessionHolder*>(argument);
  win32::CoInitializeEx(nullptr, win32::COINIT_APARTMENTTHREADED);
  IQelHandleFactory* made = nullptr;
  try {
    void* object = nullptr;
    const win32::HRESULT created =
        win32::CoCreateInstance(CLSID_QelHandleFactory, nullptr, win32::CLSCTX_LOCAL_SERVER,
                                IID_IQelHandleFactory, &object);
    if (win32::FAILED(created)) {
      // A socket path too long for a socket's name is said plainly, with the path.
      const std::string text =
          created == win32::HRESULT_FROM_WIN32(win32::ERROR_FILENAME_EXCED_RANGE)
              ? win32::detail::socketPathTooLong()
              : comResultText(created);
      qelThrowf(2, "CreateInstance(IQelHandleFactory): %s(0x%x)", text.c_str(),
                static_cast<unsigned>(created));
    }
    made = static_cast<IQelHandleFactory*>(object);
    win32::GUID guid{};
    win32::CoCreateGuid(&guid);
    std::uint8_t bytes[16];
    std::memcpy(bytes, &guid, sizeof bytes);
    std::uint32_t nonce = 0;
    for (int word = 0; word < 4; ++word) {
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = value << 8 | bytes[word * 4 + i];
      nonce ^= value;
    }
    std::uint32_t response = 0;
    const win32::HRESULT step1 = made->initStep1(nonce, &response);
    if (step1 < 0) qelThrowf(2, "IQelHandleFactory::initStep1: 0x%x", static_cast<unsigned>(step1));
    const std::uint32_t answer =
        win32::detail::broker::handshakeAnswer(nonce, response) ^ win32::GetCurrentProcessId();
    const win32::HRESULT step2 = made->initStep2(answer);
    if (step2 < 0) qelThrowf(2, "IQelHandleFactory::initStep2: 0x%x", static_cast<unsigned>(step2));
    holder.made_.store(made);
  } catch (const QELExceptionImpl&) {
    holder.workerOk.store(false);
  }
  // `get` may have given up waiting: then nobody will ever use what was made.
  const bool ok = holder.workerOk.load();
  if (!ok && made != nullptr) {
    holder.made_.store(nullptr);
    made->Release();
    made = nullptr;
  }
  win32::SetEvent(holder.readyEvent.get());
  if (ok) win32::WaitForSingleObject(holder.releaseEvent.get(), win32::INFINITE);
  if (made != nullptr) {
    // Nobody is handed the object once it is released.
    {
      QelScopedLock hold(holder.lock);
      if (holder.factory == made) holder.factory = nullptr;
      holder.made_.store(nullptr);
    }
    made->Release();
  }
  win32::CoUninitialize();
  return 0;
}

}  // namespace qel::detail
