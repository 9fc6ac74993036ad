// Thread-local variables that hot paths and signal handlers read.
#pragma once

// Initial-exec: an access is one load from the thread pointer, never a call that may allocate
// (safe inside a signal handler, and cheap in a shared library). Keep such variables small:
// the library's whole thread-local block must fit the static space left for dlopen.
#define QEL_FAST_TLS thread_local __attribute__((tls_model("initial-exec")))
