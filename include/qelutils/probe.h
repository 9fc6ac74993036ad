// The platform probe: what the library and its clients need to know about this system and
// process, answered by number. Never throws; safe from any thread.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

extern "C" {
// Answers a query: 0 NT family (1), 1 the process's group level (0 to 4), 2 a debugger is
// attached (sticky once seen), 3 NT version 5 or later (1), 4 NT version 6 or later (1);
// any other query 0.
QEL_API std::int32_t qelutil(std::int32_t query);
}
