// The library's own version, as built.
#pragma once

#include <qelutils/export.h>

extern "C" {
// Returns the library's version as "major.minor.patch".
QEL_API const char* qelVersion();
}
