// File-helper subcommands of the helper program: a whole-file write under a size limit.
#include <csignal>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <qelutils/asn.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "src/platform/files/file_replace.h"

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

// write-string PATH TEXT [ber]: replaces PATH with TEXT through QelString::writeToFile (or
// QelAsn::writeToFile); exits 0 or with the exception's code. Run under as-uid to write as
// another user.
int writeString(const std::vector<std::string>& args) {
  if (args.size() < 2) return 254;
  const QELExceptionImpl::SilentMode quiet;
  try {
    if (args.size() > 2 && args[2] == "ber") {
      QelAsn::writeToFile(args[0].c_str(), args[1].data(),
                          static_cast<std::uint32_t>(args[1].size()));
    } else {
      QelString(args[1].begin(), args[1].end()).writeToFile(args[0].c_str(), false, 0);
    }
  } catch (const QELExceptionImpl& e) {
    return e.code();
  }
  return 0;
}

// replace-as-nobody PATH TEXT: as the user nobody, opens PATH for writing and replaces its
// contents with TEXT; exits 0, the Win32 error (below 250), or 250 when the drop fails.
int replaceAsNobody(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
      setuid(nobody->pw_uid) != 0) {
    return 250;
  }
  win32::HANDLE file = win32::CreateFileA(args[0].c_str(), win32::GENERIC_WRITE, 0, nullptr,
                                          win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return static_cast<int>(win32::GetLastError() % 250);
  const bool ok = win32::detail::replaceFileContents(file, args[1].data(), args[1].size(),
                                                     win32::TRUE, win32::FALSE);
  const win32::DWORD error = win32::GetLastError();
  win32::CloseHandle(file);
  return ok ? 0 : static_cast<int>(error % 250);
}

const bool kRegistered = registerChildCommand("write-limited", writeLimited) &&
                         registerChildCommand("write-string", writeString) &&
                         registerChildCommand("replace-as-nobody", replaceAsNobody);

}  // namespace
}  // namespace qel::test
