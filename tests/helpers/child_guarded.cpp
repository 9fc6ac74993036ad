// Subcommands for the guarded-range table: as many named objects as descriptors allow.
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;

// Descriptors this test asks for at most, so that a machine with a huge hard limit still
// finishes in seconds.
constexpr rlim_t kMostDescriptors = 32768;

// many-mutexes PREFIX: raises the soft descriptor limit to the hard one (at most 32768), then
// makes named mutexes PREFIX.0, PREFIX.1 ... and holds them all until one fails; writes
// "LIMIT MADE ERROR" and ready, waits for a line, closes them. Exits 0, or 10 when the limit
// cannot be raised.
const bool manyMutexes =
    registerChildCommand("many-mutexes", [](const std::vector<std::string>& a) {
      rlimit limit{};
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
      const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? kMostDescriptors : limit.rlim_max;
      limit.rlim_cur = hard < kMostDescriptors ? hard : kMostDescriptors;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
      // Kept aside and given back once the objects ran out: the sanitizers' runtimes need a few
      // descriptors of their own (they probe memory through a pipe), or they report false errors.
      std::vector<int> spare;
      for (int i = 0; i < 16; ++i) spare.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      std::vector<HANDLE> held;
      DWORD error = 0;
      for (;;) {
        const std::string name = a.at(0) + "." + std::to_string(held.size());
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        if (h == nullptr) {
          error = GetLastError();
          break;
        }
        held.push_back(h);
      }
      for (const int fd : spare) close(fd);
      std::printf("%llu %zu %lu\n", static_cast<unsigned long long>(limit.rlim_cur), held.size(),
                  static_cast<unsigned long>(error));
      signalReady();
      readLine();
      for (HANDLE h : held) CloseHandle(h);
      return 0;
    });

}  // namespace
}  // namespace qel::test
