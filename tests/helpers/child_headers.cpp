// Header subcommands of the helper program: hold a file open the way a header reader or a
// writer does, or rewrite an EA3 header from another process.
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include <qelutils/ea3.h>
#include <qelutils/exception.h>
#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;

// hold-open PATH [reader|writer]: opens an existing file as a header reader does (read access,
// read sharing) or as a writer that lets everyone in (read and write access, read and write
// sharing), writes "ready" and holds it until a line arrives. Exits 0, or 1 when the open fails.
int holdOpen(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return 254;
  const bool writer = args.size() == 2 && args[1] == "writer";
  const DWORD access = writer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = writer ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE file = CreateFileA(args[0].c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  signalReady();
  readLine();
  CloseHandle(file);
  return 0;
}

// ea3-update PATH: writes a fresh EA3 header into the file; exits 0 or the exception's code.
int ea3Update(const std::vector<std::string>& args) {
  if (args.size() != 1) return 254;
  const QELExceptionImpl::SilentMode silent;
  try {
    Ea3::Header header;
    header.reset();
    Ea3::updateHeader(args[0].c_str(), header);
    return 0;
  } catch (const QELExceptionImpl& e) {
    return e.code();
  }
}

// ea3-count PATH MS: for MS milliseconds, adds one to a counter in the reserved bytes 52-55 of
// the file's EA3 header through Ea3::rewriteHeader, trying again whenever another opener holds
// the file (code 22); then writes the number of changes it made to PATH.count. Writes "ready"
// first; exits 0, or the code of any other failure.
int ea3Count(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  const QELExceptionImpl::SilentMode silent;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(args[1]));
  signalReady();
  std::uint32_t done = 0;
  while (std::chrono::steady_clock::now() < end) {
    try {
      Ea3::rewriteHeader(args[0].c_str(), [](Ea3::Header& h) {
        std::uint32_t count = 0;
        std::memcpy(&count, h.reserved52, sizeof count);
        ++count;
        std::memcpy(h.reserved52, &count, sizeof count);
      });
      ++done;
    } catch (const QELExceptionImpl& e) {
      if (e.code() != 22) return e.code();
    }
  }
  std::ofstream(args[0] + ".count") << done << "\n";
  return 0;
}

const bool kRegistered = registerChildCommand("hold-open", holdOpen) &&
                         registerChildCommand("ea3-update", ea3Update) &&
                         registerChildCommand("ea3-count", ea3Count);

}  // namespace
}  // namespace qel::test
