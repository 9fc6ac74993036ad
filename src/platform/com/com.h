// What the COM calls outside com.cpp (CoCreateInstance) need to know of a thread's COM state.
#pragma once

namespace win32::detail {

// True while the calling thread is inside COM (a CoInitializeEx not yet undone).
bool comInitializedOnThread();

}  // namespace win32::detail
