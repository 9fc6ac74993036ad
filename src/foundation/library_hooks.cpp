#include "src/foundation/library_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <qelutils/exception.h>
#include <qelutils/win32.h>

#include "src/platform/process/thread_detach.h"

namespace qel::detail {
namespace {

std::atomic<win32::DWORD> gSlot{win32::TLS_OUT_OF_INDEXES};
std::atomic<long> gLiveData{0};

// The slot, allocated now if the library's load has not done it yet (or unload has undone it).
win32::DWORD slot() {
  win32::DWORD current = gSlot.load(std::memory_order_acquire);
  if (current != win32::TLS_OUT_OF_INDEXES) return current;
  const win32::DWORD fresh = win32::TlsAlloc();
  if (fresh == win32::TLS_OUT_OF_INDEXES) return fresh;
  if (gSlot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  win32::TlsFree(fresh);  // another thread won
  return current;
}

void destroyData(win32::DWORD index) noexcept {
  auto* data = static_cast<QelTls::Data*>(win32::TlsGetValue(index));
  if (data == nullptr) return;
  win32::TlsSetValue(index, nullptr);
  delete data;
  gLiveData.fetch_sub(1, std::memory_order_relaxed);
}

// Before the library's own static objects are built and after they are gone; the platform's
// slot storage goes after this (its priority is 101).
__attribute__((constructor(102))) void onLoad() { processAttach(); }
__attribute__((destructor(102))) void onUnload() { processDetach(); }

}  // namespace

void processAttach() {
  if (slot() == win32::TLS_OUT_OF_INDEXES) {
    std::fputs("qelutils: no thread-local slot is left; the library cannot load\n", stderr);
    std::abort();
  }
  if (!win32::detail::addThreadDetachHook(&threadDetach)) {
    std::fputs("qelutils: cannot watch for the end of threads; the library cannot load\n", stderr);
    std::abort();
  }
}

void threadDetach() noexcept {
  const win32::DWORD saved = win32::GetLastError();
  const win32::DWORD index = gSlot.load(std::memory_order_acquire);
  if (index != win32::TLS_OUT_OF_INDEXES) destroyData(index);
  win32::SetLastError(saved);
}

void processDetach() noexcept {
  const win32::DWORD index = gSlot.exchange(win32::TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
  if (index == win32::TLS_OUT_OF_INDEXES) return;
  destroyData(index);
  win32::TlsFree(index);
}

long liveTlsDataCount() { return gLiveData.load(std::memory_order_relaxed); }

}  // namespace qel::detail

QelTls::Data& QelTls::getData() {
  // Reading the slot must not disturb the last error a caller is about to report.
  const win32::DWORD saved = win32::GetLastError();
  const win32::DWORD index = qel::detail::slot();
  if (index == win32::TLS_OUT_OF_INDEXES) throw std::bad_alloc();
  auto* data = static_cast<Data*>(win32::TlsGetValue(index));
  if (data == nullptr) {
    auto owned = std::make_unique<Data>();
    if (!win32::TlsSetValue(index, owned.get())) throw std::bad_alloc();
    data = owned.release();
    qel::detail::gLiveData.fetch_add(1, std::memory_order_relaxed);
  }
  win32::SetLastError(saved);
  return *data;
}
