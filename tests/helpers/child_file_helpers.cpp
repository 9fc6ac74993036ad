// File-helper subcommands of the helper program: a whole-file write under a size limit.
#include <csignal>
#include <string>

#include <sys/resource.h>

#include <qelutils/asn.h>
#include <qelutils/text.h>

#include "child_main.h"

namespace qel::test {
namespace {

// write-limited PATH LIMIT SIZE [ber]: with files limited to LIMIT bytes (SIGXFSZ ignored, so
// the write fails instead), replaces PATH with SIZE bytes through QelString::writeToFile (or
// QelAsn::writeToFile); exits 0 or with the exception's code.
int writeLimited(const std::vector<std::string>& args) {
  if (args.size() < 3) return 254;
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{std::stoul(args[1]), std::stoul(args[1])};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 253;
  QelString bytes(std::stoul(args[2]), 'n');
  try {
    if (args.size() > 3 && args[3] == "ber") {
      QelAsn::writeToFile(args[0].c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } else {
      bytes.writeToFile(args[0].c_str(), true, 0);
    }
  } catch (const QELExceptionImpl& e) {
    return e.code();
  }
  return 0;
}

const bool kRegistered = registerChildCommand("write-limited", writeLimited);

}  // namespace
}  // namespace qel::test
