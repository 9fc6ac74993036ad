/*
 * Gives C callers the QEL_VERSION_STRING text the library was built with.
 */
#include <qelutils/version.h>

#include "version_string.h"

extern "C" const char* qelVersion() { return QEL_VERSION_STRING; }
