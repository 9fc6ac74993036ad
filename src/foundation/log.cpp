#include <qelutils/log.h>

// The shared log file arrives with the log's own module; until then lines go nowhere.
extern "C" void vqellog(const char* /*format*/, std::va_list /*args*/) {}

extern "C" void qellog(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vqellog(format, args);
  va_end(args);
}
