// Children for the mapping tests.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mmap.h>

#include "child_main.h"

namespace {

using qel::test::registerChildCommand;

// mmap-shared NAME SIZE TEXT: maps SIZE bytes of shared memory NAME, prints "created" or
// "existed", what its first bytes hold and its last byte, writes TEXT at the start and 'Z' at
// the end, says ready and holds the view until a line arrives.
const bool mmapShared = registerChildCommand("mmap-shared", [](const std::vector<std::string>& a) {
  try {
    bool created = false;
    QelMmap view(static_cast<std::uint32_t>(std::stoul(a.at(1))), a.at(0).c_str(), created);
    auto* bytes = static_cast<char*>(view.data());
    const std::uint32_t last = view.size() - 1;
    std::printf("%s %.*s %d\n", created ? "created" : "existed", 64, bytes, bytes[last]);
    std::strncpy(bytes, a.at(2).c_str(), 64);
    bytes[last] = 'Z';
    qel::test::signalReady();
    qel::test::readLine();
    return 0;
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
});

}  // namespace
