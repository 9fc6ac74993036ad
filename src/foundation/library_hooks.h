// The library's load and unload notifications and the per-thread data they manage.
#pragma once

namespace qel::detail {

// Process attach: allocates the per-thread slot; the process stops with a message without one.
void processAttach();
// Thread detach: destroys the calling thread's data, if it has any.
void threadDetach() noexcept;
// Process detach: destroys the calling thread's data and frees the slot.
void processDetach() noexcept;

// The number of per-thread data records alive in the process, so tests can watch their end.
long liveTlsDataCount();

}  // namespace qel::detail
