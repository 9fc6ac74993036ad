// The facade in one process: every slot with the broker off, and the broker path's translation
// of results against a factory of the test's own.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/platform/files/runtime_streams.h"
#include "src/system/session_holder.h"

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace win32;

// Turns each byte into one UTF-16 unit without decoding, so it is right for plain ASCII text
// alone. Tests that need a letter past ASCII spell out both forms themselves.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What a call left: success and the error it reports (last error, status or errno).
struct Outcome {
  // Whether the call succeeded by its own convention: a handle, a nonzero BOOL, a zero status or a
  // stream.
  bool ok;
  // Zero after a success, so a stale last error or errno never takes part in a comparison.
  std::uint32_t error;
  bool operator==(const Outcome&) const = default;
};

// Reads the last error before closing the handle, since CloseHandle may change it. CreateFile
// reports failure with INVALID_HANDLE_VALUE but CreateFileMapping with null, so the mapping cases
// pass false for the second argument.
Outcome handleOutcome(HANDLE h, bool invalidIsFailure = true) {
  const DWORD error = GetLastError();
  const bool ok = invalidIsFailure ? h != INVALID_HANDLE_VALUE : h != nullptr;
  if (ok) CloseHandle(h);
  return {ok, ok ? 0 : error};
}
// The call has already run by the time its result arrives here, so GetLastError still holds what
// that call left.
Outcome boolOutcome(BOOL result) { return {result != FALSE, result ? 0 : GetLastError()}; }
// Registry functions return their error instead of setting the last error, so the status itself is
// recorded. A key is closed just when the status is success and the caller passed one.
Outcome statusOutcome(LSTATUS status, HKEY key = nullptr) {
  if (status == ERROR_SUCCESS && key != nullptr) RegCloseKey(key);
  return {status == ERROR_SUCCESS, static_cast<std::uint32_t>(status)};
}
// Takes errno first, because fclose may overwrite it. A stream that was opened is closed here, so
// callers must not use it afterwards.
Outcome streamOutcome(std::FILE* stream) {
  const int error = errno;
  if (stream != nullptr) std::fclose(stream);
  return {stream != nullptr, stream != nullptr ? 0u : static_cast<std::uint32_t>(error)};
}

// Fixture for comparing the facade with the platform calls. That comparison holds only while the
// facade forwards directly, so the tests are skipped in a process whose session holder has the
// broker enabled.
class Facade : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (qel::detail::SessionHolder::instance().isEnabled()) {
      GTEST_SKIP() << "this process runs with the broker on (QEL_GROUP_LEVEL below 4)";
    }
  }
};

// One slot's call, made either through the facade or as the platform call, in its own folder.
struct SlotCase {
  const char* slot;
  // Makes the call through the facade when viaFacade is true and directly otherwise. Whatever the
  // case needs beforehand is set up inside dir on both routes, so the two runs start from the same
  // state.
  std::function<Outcome(QelSysCalls& facade, bool viaFacade, const fs::path& dir)> run;
};

// Runs each case twice, once by each route, and compares success and error. The expected values
// are never written down: the platform call supplies them. Failing calls are mixed in so that last
// error, status and errno are all compared.
TEST_F(Facade, EverySlotWithTheBrokerOffIsThePlatformCall) {
  QelSysCalls& f = *qelutil9();
  const std::string key = "SOFTWARE\\QelFacadeTest";
  const std::vector<SlotCase> cases = {
      {"CreateFileW new",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = wide((d / "n").string());
         // CREATE_NEW fails on a file that exists, so the two routes can both succeed only because
         // each has a folder of its own.
         return handleOutcome(
             via ? f.CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)
                 : CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
       }},
      {"CreateFileW missing folder",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         // Here the parent folder is missing too, not just the file, which Win32 tells apart from
         // a missing file in an existing folder.
         const auto p = wide((d / "no" / "n").string());
         return handleOutcome(
             via ? f.CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                 : CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
       }},
      {"CreateFileA missing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = (d / "missing").string();
         return handleOutcome(
             via ? f.CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                 : CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
       }},
      {"RegCreateKeyExW",
       [key](QelSysCalls& f, bool via, const fs::path& d) {
         // The key is named after the run's folder, "f3" by the facade and "d3" directly, so
         // neither run finds the key that the other made.
         const auto k = wide(key + "\\" + d.filename().string());
         HKEY h = nullptr;
         DWORD disposition = 0;
         const LSTATUS s = via ? f.RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &h, &disposition)
                               : RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &h, &disposition);
         // 999 is a marker of this test, not a system error. It makes a run that opened an
         // existing key differ from one that created its key, which the status alone would not
         // show.
         if (s == 0 && disposition != REG_CREATED_NEW_KEY) return Outcome{false, 999};
         return statusOutcome(s, h);
       }},
      {"RegCreateKeyExA bad root",
       [](QelSysCalls& f, bool via, const fs::path&) {
         HKEY h = nullptr;
         // A root that no open call handed out; both routes must answer it with the same status.
         const HKEY bad = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
         return statusOutcome(
             via ? f.RegCreateKeyExA(bad, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
                 : RegCreateKeyExA(bad, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
             h);
       }},
      {"RegOpenKeyExW missing",
       [key](QelSysCalls& f, bool via, const fs::path&) {
         const auto k = wide(key + "\\missing");
         HKEY h = nullptr;
         return statusOutcome(via ? f.RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_WRITE, &h)
                                  : RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_WRITE, &h),
                              h);
       }},
      {"RegOpenKeyExA root",
       [](QelSysCalls& f, bool via, const fs::path&) {
         HKEY h = nullptr;
         return statusOutcome(via ? f.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &h)
                                  : RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &h),
                              h);
       }},
      {"fopen missing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = (d / "missing").string();
         return streamOutcome(via ? f.fopen(p.c_str(), "rb") : std::fopen(p.c_str(), "rb"));
       }},
      {"_wfopen new",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = (d / "s").string();
         const auto w = wide(p);
         // The direct side has no wide call to use, so it opens the same path and mode in narrow
         // form through std::fopen.
         return streamOutcome(via ? f._wfopen(w.c_str(), u"w") : std::fopen(p.c_str(), "w"));
       }},
      {"CreateFileMappingW unnamed",
       [](QelSysCalls& f, bool via, const fs::path&) {
         // INVALID_HANDLE_VALUE in place of a file asks for memory not backed by a named file, so
         // the size of 4096 has to be given. The false after the call marks null as the failure
         // value.
         return handleOutcome(via ? f.CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                         PAGE_READWRITE, 0, 4096, nullptr)
                                  : CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                       PAGE_READWRITE, 0, 4096, nullptr),
                              false);
       }},
      {"CreateFileMappingA size 0",
       [](QelSysCalls& f, bool via, const fs::path&) {
         // In Win32 a mapping without a file needs a nonzero size, so this is a failure case. Both
         // routes can therefore use the same name without one finding the other's mapping.
         return handleOutcome(
             via ? f.CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0,
                                        "Global\\qel-facade-0")
                 : CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0,
                                      "Global\\qel-facade-0"),
             false);
       }},
      {"CreateDirectoryW",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = wide((d / "sub").string());
         return boolOutcome(via ? f.CreateDirectoryW(p.c_str(), nullptr)
                                : CreateDirectoryW(p.c_str(), nullptr));
       }},
      {"CreateDirectoryA existing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         // The loop below has already made d, so creating it again has to fail.
         return boolOutcome(via ? f.CreateDirectoryA(d.c_str(), nullptr)
                                : CreateDirectoryA(d.c_str(), nullptr));
       }},
      {"SetFileAttributesW missing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = wide((d / "missing").string());
         return boolOutcome(via ? f.SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY)
                                : SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
       }},
      {"SetFileAttributesA",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "ro", {1});
         const auto p = (d / "ro").string();
         const BOOL r = via ? f.SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY)
                            : SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
         // The outcome is taken before the attributes are read back, so that the second call
         // cannot replace the error of the first. Reading them back also catches a call that
         // reports success and changes nothing.
         const Outcome o = boolOutcome(r);
         return o.ok && GetFileAttributesA(p.c_str()) == FILE_ATTRIBUTE_READONLY
                    ? o
                    : Outcome{false, 999};
       }},
      {"DeleteFileW missing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         const auto p = wide((d / "missing").string());
         return boolOutcome(via ? f.DeleteFileW(p.c_str()) : DeleteFileW(p.c_str()));
       }},
      {"DeleteFileA",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "gone", {1});
         return boolOutcome(via ? f.DeleteFileA((d / "gone").c_str())
                                : DeleteFileA((d / "gone").c_str()));
       }},
      {"RemoveDirectoryW not empty",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         // One file inside is enough to make the folder's removal fail.
         writeBytes(d / "x", {1});
         const auto p = wide(d.string());
         return boolOutcome(via ? f.RemoveDirectoryW(p.c_str()) : RemoveDirectoryW(p.c_str()));
       }},
      {"RemoveDirectoryA",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         fs::create_directory(d / "e");
         return boolOutcome(via ? f.RemoveDirectoryA((d / "e").c_str())
                                : RemoveDirectoryA((d / "e").c_str()));
       }},
      {"RegDeleteKeyW missing",
       [key](QelSysCalls& f, bool via, const fs::path&) {
         const auto k = wide(key + "\\missing");
         return statusOutcome(via ? f.RegDeleteKeyW(HKEY_LOCAL_MACHINE, k.c_str())
                                  : RegDeleteKeyW(HKEY_LOCAL_MACHINE, k.c_str()));
       }},
      {"RegDeleteKeyA",
       [key](QelSysCalls& f, bool via, const fs::path& d) {
         const std::string k = key + "\\del-" + d.filename().string();
         HKEY h = nullptr;
         // The key is made by the platform call on both routes, so the deletion is the one step
         // that differs. It is closed first, leaving no open handle of this case on the key being
         // deleted.
         RegCreateKeyA(HKEY_LOCAL_MACHINE, k.c_str(), &h);
         RegCloseKey(h);
         return statusOutcome(via ? f.RegDeleteKeyA(HKEY_LOCAL_MACHINE, k.c_str())
                                  : RegDeleteKeyA(HKEY_LOCAL_MACHINE, k.c_str()));
       }},
      {"CopyFileW fail if exists",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "a", {1});
         writeBytes(d / "b", {2});
         const auto a = wide((d / "a").string()), b = wide((d / "b").string());
         // TRUE means fail if the target exists, and b was written just above, so the copy must be
         // refused.
         return boolOutcome(via ? f.CopyFileW(a.c_str(), b.c_str(), TRUE)
                                : CopyFileW(a.c_str(), b.c_str(), TRUE));
       }},
      {"CopyFileA",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "a", {1, 2});
         const Outcome o =
             boolOutcome(via ? f.CopyFileA((d / "a").c_str(), (d / "c").c_str(), FALSE)
                             : CopyFileA((d / "a").c_str(), (d / "c").c_str(), FALSE));
         // A copy that reports success but leaves other bytes than 1, 2 becomes the 999 marker and
         // so differs from a correct run.
         return o.ok && readBytes(d / "c") == std::vector<std::uint8_t>{1, 2} ? o
                                                                              : Outcome{false, 999};
       }},
      {"MoveFileW onto existing",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "a", {1});
         writeBytes(d / "b", {2});
         const auto a = wide((d / "a").string()), b = wide((d / "b").string());
         // Plain MoveFile does not replace a target, so the existing b makes it fail.
         return boolOutcome(via ? f.MoveFileW(a.c_str(), b.c_str())
                                : MoveFileW(a.c_str(), b.c_str()));
       }},
      {"MoveFileA",
       [](QelSysCalls& f, bool via, const fs::path& d) {
         writeBytes(d / "a", {1});
         return boolOutcome(via ? f.MoveFileA((d / "a").c_str(), (d / "m").c_str())
                                : MoveFileA((d / "a").c_str(), (d / "m").c_str()));
       }},
      {"RegQueryValueExW missing value",
       [](QelSysCalls& f, bool via, const fs::path&) {
         DWORD size = 0;
         // Null data with a size asks just for the length. The predefined root serves as the key,
         // so nothing has to be opened first.
         return statusOutcome(via ? f.RegQueryValueExW(HKEY_LOCAL_MACHINE, u"NoSuchValue", nullptr,
                                                       nullptr, nullptr, &size)
                                  : RegQueryValueExW(HKEY_LOCAL_MACHINE, u"NoSuchValue", nullptr,
                                                     nullptr, nullptr, &size));
       }},
      {"RegQueryValueExA bad key",
       [](QelSysCalls& f, bool via, const fs::path&) {
         const HKEY bad = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
         DWORD size = 0;
         return statusOutcome(via ? f.RegQueryValueExA(bad, "v", nullptr, nullptr, nullptr, &size)
                                  : RegQueryValueExA(bad, "v", nullptr, nullptr, nullptr, &size));
       }},
      {"RegCreateKeyW",
       [key](QelSysCalls& f, bool via, const fs::path& d) {
         const auto k = wide(key + "\\w-" + d.filename().string());
         HKEY h = nullptr;
         return statusOutcome(via ? f.RegCreateKeyW(HKEY_LOCAL_MACHINE, k.c_str(), &h)
                                  : RegCreateKeyW(HKEY_LOCAL_MACHINE, k.c_str(), &h),
                              h);
       }},
      {"RegCreateKeyA null result",
       [](QelSysCalls& f, bool via, const fs::path&) {
         // Nowhere to store the opened key: the facade must pass the null on and report the same
         // status as the platform.
         return statusOutcome(via ? f.RegCreateKeyA(HKEY_LOCAL_MACHINE, "x", nullptr)
                                  : RegCreateKeyA(HKEY_LOCAL_MACHINE, "x", nullptr));
       }},
      {"RegOpenKeyW missing",
       [key](QelSysCalls& f, bool via, const fs::path&) {
         const auto k = wide(key + "\\missing");
         HKEY h = nullptr;
         return statusOutcome(via ? f.RegOpenKeyW(HKEY_LOCAL_MACHINE, k.c_str(), &h)
                                  : RegOpenKeyW(HKEY_LOCAL_MACHINE, k.c_str(), &h),
                              h);
       }},
      {"RegOpenKeyA root",
       [](QelSysCalls& f, bool via, const fs::path&) {
         HKEY h = nullptr;
         // A null name, where the RegOpenKeyExA case above uses an empty one, so both ways of
         // naming the root itself are compared.
         return statusOutcome(via ? f.RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &h)
                                  : RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &h),
                              h);
       }},
  };
  int index = 0;
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.slot);
    const fs::path viaFacade = path("f" + std::to_string(index));
    // The index moves on here, after both names are built, so the folders pair up as f0 with d0,
    // then f1 with d1.
    const fs::path direct = path("d" + std::to_string(index++));
    fs::create_directories(viaFacade);
    fs::create_directories(direct);
    // A value that no case expects: a failing call that sets no last error shows up as 777 instead
    // of some earlier error.
    SetLastError(777);
    const Outcome mine = c.run(f, true, viaFacade);
    // Set again so that an error left by the facade's run cannot pass for one of the direct call.
    SetLastError(777);
    const Outcome theirs = c.run(f, false, direct);
    EXPECT_EQ(mine.ok, theirs.ok);
    EXPECT_EQ(mine.error, theirs.error);
  }
  // With the broker off the facade still reports itself available, even after the failing cases.
  EXPECT_TRUE(f.isAvailable());
}

// A broker of the test's own: each method answers `result` (and the handle given), and counts.
class StubFactory final : public IQelHandleFactory {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constant because the fixture owns the stub as a member; releasing it must never
  // delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT initStep1(std::uint32_t, std::uint32_t* response) override {
    *response = 0;
    return S_OK;
  }
  HRESULT initStep2(std::uint32_t) override { return S_OK; }
  // The handle is written even when result is a failure, so a test can see that the facade goes by
  // the result and not by the handle.
  HRESULT createFile(BSTR path, DWORD, DWORD, DWORD, DWORD, HANDLE* handle) override {
    record(path);
    *handle = give;
    return result;
  }
  // The key's out parameter is left alone, so callers of the facade must not expect a usable key
  // from this stub.
  HRESULT regCreateKeyEx(HKEY, const WCHAR*, DWORD, REGSAM, HKEY*, DWORD* disposition) override {
    ++calls;
    *disposition = 1;
    return result;
  }
  HRESULT regOpenKeyEx(HKEY, const WCHAR*, DWORD, REGSAM, HKEY*) override {
    // The comma counts the call first and then answers with result; the one-line methods below
    // work the same way.
    return ++calls, result;
  }
  HRESULT openFile(BSTR path, BSTR, HANDLE* file) override {
    record(path);
    *file = give;
    return result;
  }
  HRESULT createFileMapping(HANDLE, DWORD, DWORD, DWORD, BSTR, HANDLE* mapping,
                            BYTE* existed) override {
    ++calls;
    *mapping = give;
    *existed = existedFlag;
    return result;
  }
  HRESULT createDirectory(BSTR path) override { return record(path), result; }
  HRESULT setFileAttributes(BSTR path, DWORD) override { return record(path), result; }
  HRESULT deleteFile(BSTR path) override { return record(path), result; }
  HRESULT removeDirectory(BSTR path) override { return record(path), result; }
  HRESULT regDeleteKey(HKEY, const WCHAR*) override { return ++calls, result; }
  // Just the source path is kept; the target is not recorded, here or in moveFile.
  HRESULT copyFile(BSTR from, BSTR, BOOL) override { return record(from), result; }
  HRESULT moveFile(BSTR from, BSTR) override { return record(from), result; }
  HRESULT regCreateKey(HKEY, const WCHAR*, HKEY*) override { return ++calls, result; }
  HRESULT regOpenKey(HKEY, const WCHAR*, HKEY*) override { return ++calls, result; }

  // Copies the text, since the BSTR belongs to the caller and need not outlive the call. Null is
  // kept as a visible word, because building a string from a null pointer is undefined.
  void record(BSTR path) {
    ++calls;
    lastPath = path != nullptr ? std::u16string(path) : u"(null)";
  }

  // Answer of all the file and registry methods; the two init steps succeed regardless of it.
  HRESULT result = S_OK;
  // Handed out as it is and never closed by the stub. A test that puts a real handle here has to
  // see that it gets closed.
  HANDLE give = INVALID_HANDLE_VALUE;
  BYTE existedFlag = 0;
  // Runs on through a whole test. GoogleTest builds a new fixture for each test, so it starts at 0
  // there; a test that wants a fresh count midway sets it back itself.
  int calls = 0;
  std::u16string lastPath;
};

// Fixture that turns the broker on with the stub in its place, so results and arguments can be
// checked without another process.
class BrokerPath : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    qel::detail::SessionHolder::instance().replaceForTest(true, &stub);
  }
  void TearDown() override {
    // Must come before the fixture is destroyed, or the session holder would keep a pointer to a
    // dead stub. It also leaves the broker off for the tests that follow.
    qel::detail::SessionHolder::instance().replaceForTest(false, nullptr);
    TempFolderTest::TearDown();
  }
  StubFactory stub;
  // Fetched while the fixture is built, before SetUp installs the stub, so the tests rely on the
  // facade looking up the broker later than that.
  QelSysCalls& f = *qelutil9();
};

// Opens that cannot change anything are made in the caller's process. The count of stub calls is
// the proof: 0 after the read-only part, then 2 after one file open and one key open that ask for
// more.
TEST_F(BrokerPath, ReadOnlyOpensAndQueriesNeverReachTheBroker) {
  writeBytes(path("r"), {1});
  HANDLE h = f.CreateFileA(path("r").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  HKEY key = nullptr;
  EXPECT_EQ(f.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), 0);
  RegCloseKey(key);
  DWORD size = 0;
  // The value does not exist and the status is ignored; what matters is that the query does not
  // reach the stub.
  f.RegQueryValueExW(HKEY_LOCAL_MACHINE, u"None", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(stub.calls, 0);

  // Reading combined with any other right goes to the broker; so does KEY_READ | KEY_SET_VALUE.
  EXPECT_EQ(f.CreateFileA(path("r").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);  // the stub gives no handle
  EXPECT_EQ(f.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ | KEY_SET_VALUE, &key), 0);
  EXPECT_EQ(stub.calls, 2);
}

// Checks how an HRESULT becomes a Win32 error. 0x80070005 is of the Win32 facility, so its low 16
// bits, 5, are the error; 0x80004005 is not, so kQelBrokerFailure takes its place. S_FALSE counts
// as success for the file calls, but the registry calls accept nothing except 0.
TEST_F(BrokerPath, ResultsBecomeTheCallersErrors) {
  struct Case {
    const char* name;
    HRESULT result;
    DWORD handleError;  // last error after CreateFileW / DeleteFileW
    LSTATUS regStatus;  // status of RegCreateKeyExW
  };
  const Case cases[] = {
      {"access denied", static_cast<HRESULT>(0x80070005), 5, 5},
      {"not of the Win32 facility", static_cast<HRESULT>(0x80004005), kQelBrokerFailure,
       static_cast<LSTATUS>(kQelBrokerFailure)},
      {"a success other than 0", S_FALSE, 0, static_cast<LSTATUS>(kQelBrokerFailure)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.result = c.result;
    SetLastError(777);
    const HANDLE h =
        f.CreateFileA(path("x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A negative HRESULT is a failure, so S_FALSE, which is 1, takes this branch.
    if (c.result >= 0) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);  // the stub's handle is returned as given
      EXPECT_EQ(f.DeleteFileA(path("x").c_str()), TRUE);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.handleError);
      // Without this reset, the error from CreateFileA would satisfy the check after DeleteFileA.
      SetLastError(777);
      EXPECT_EQ(f.DeleteFileA(path("x").c_str()), FALSE);
      EXPECT_EQ(GetLastError(), c.handleError);
    }
    HKEY key = nullptr;
    SetLastError(777);
    // The caller passes no disposition, yet the stub writes one without checking, so the facade
    // has to give the broker a variable of its own.
    EXPECT_EQ(f.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\x", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              c.regStatus);
    // The registry calls report the broker failure through their status and leave the last error
    // as it was, hence 777.
    if (c.regStatus == static_cast<LSTATUS>(kQelBrokerFailure)) {
      EXPECT_EQ(GetLastError(), 777u);
    }
  }
  // The thrown text stays the thread's last message.
  stub.result = static_cast<HRESULT>(0x80004005);
  // The return value is not needed here, just the message that the failure leaves behind for this
  // thread.
  f.CreateDirectoryA(path("d").c_str(), nullptr);
  EXPECT_NE(QELExceptionImpl::getLastMessage().find("(0x2)"), std::string::npos);
}

TEST_F(BrokerPath, PathsReachTheBrokerFullAndLongNarrowNamesConvert) {
  const fs::path saved = fs::current_path();
  // The relative path below is completed from the current folder, so that has to be a known one.
  // It is put back before the checks, as the temporary folder will not last.
  fs::current_path(folder());
  const std::string longName(140, 'n');  // past the 127 characters kept in the frame
  // "./sub/../" cancels out, and sub is never made, so the path has to be worked out from its text
  // rather than from the disk.
  f.DeleteFileA(("./sub/../" + longName).c_str());
  fs::current_path(saved);
  EXPECT_EQ(stub.lastPath, wide((folder() / longName).string()));

  // A full path that does not fit 260 characters never reaches the broker.
  stub.calls = 0;
  SetLastError(0);
  // One slash and 300 letters make 301 characters, over the limit of 260. The failure arises while
  // the full path is built, and the message names that step with the start of the path.
  EXPECT_EQ(f.DeleteFileA(("/" + std::string(300, 'p')).c_str()), FALSE);
  EXPECT_EQ(GetLastError(), kQelBrokerFailure);
  EXPECT_EQ(stub.calls, 0);
  EXPECT_NE(QELExceptionImpl::getLastMessage().find("GetFullPathNameW(/ppp"), std::string::npos);
}

// The table shows what each letter adds: "a" gives 0x8 and "t" gives 0x4000, so "at" has both,
// "a+" has 0x8 alone and "rb" has neither.
TEST_F(BrokerPath, StreamsTakeTheirDescriptorFlagsFromTheMode) {
  struct Case {
    const char16_t* mode;
    int flags;
    bool append;
  };
  const Case cases[] = {{u"at", 0x8 | 0x4000, true}, {u"rb", 0, false}, {u"a+", 0x8, true}};
  writeBytes(path("s"), {'x'});
  for (const Case& c : cases) {
    // Opened anew for each case, because closing the stream closes the descriptor made from this
    // handle.
    stub.give = CreateFileA(path("s").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(stub.give, INVALID_HANDLE_VALUE);
    std::FILE* stream = f._wfopen(wide(path("s").string()).c_str(), c.mode);
    ASSERT_NE(stream, nullptr);
    const int fd = fileno(stream);
    EXPECT_EQ(win32::detail::osfHandleFlags(fd), c.flags);
    // The flag must be on the descriptor itself, not just in the recorded flags, so that the
    // system puts writes at the end of the file.
    EXPECT_EQ((fcntl(fd, F_GETFL) & O_APPEND) != 0, c.append);
    std::fclose(stream);
  }
  // A runtime error from the broker is errno; one of another kind is the broker failure.
  stub.result = static_cast<HRESULT>(0x80070402);
  errno = 0;
  EXPECT_EQ(f.fopen(path("s").c_str(), "r"), nullptr);
  // The low 16 bits are 0x402; taking off the base of 0x400 for runtime errors leaves 2, the errno
  // for a missing file.
  EXPECT_EQ(errno, 2);
  stub.result = static_cast<HRESULT>(0x80070005);  // below 0x400: not a runtime error number
  EXPECT_EQ(f.fopen(path("s").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, static_cast<int>(kQelBrokerFailure));
}

TEST_F(BrokerPath, MappingsReportWhetherTheNameExisted) {
  for (const BYTE existed : {BYTE{1}, BYTE{0}}) {
    // A real mapping made by the platform call, so that the handle returned by the facade can be
    // closed like any other.
    stub.give = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    stub.existedFlag = existed;
    SetLastError(777);
    HANDLE m = f.CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                    "Global\\qel-facade-map");
    EXPECT_EQ(m, stub.give);
    // Both cases must replace the 777. Since the handle is valid either way, the last error is the
    // caller's one way to learn that the name existed, and so a new mapping has to clear it.
    EXPECT_EQ(GetLastError(), existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    CloseHandle(m);
  }
}

// Narrow queries go through UTF-16 and back, so sizes have to be counted again in narrow bytes.
// The text takes 6 bytes with its terminator but 10 in UTF-16, and callers must be told 6.
TEST_F(BrokerPath, NarrowQueriesThroughTheWideSlotGiveNarrowText) {
  HKEY key = nullptr;
  // Made by the platform call, since the stub would give no usable key.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QelFacadeQuery", &key), 0);
  const char text[] = "caf\xc3\xa9";  // 5 bytes and the terminator; 5 units in UTF-16
  ASSERT_EQ(RegSetValueExA(key, "s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            0);
  const DWORD number = 0x01020304;
  ASSERT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
  BYTE data[16] = {};
  DWORD type = 0;
  DWORD size = sizeof data;
  EXPECT_EQ(f.RegQueryValueExA(key, "s", nullptr, &type, data, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string(text, sizeof text));
  // Too small on purpose. The call must fail and still report the full narrow size, so that the
  // caller can retry with a buffer of 6 bytes.
  size = 2;
  EXPECT_EQ(f.RegQueryValueExA(key, "s", nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  size = sizeof data;
  // Numbers are not text: the value must keep its 4 bytes and its type instead of being converted.
  EXPECT_EQ(f.RegQueryValueExA(key, "n", nullptr, &type, data, &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), 2);
  EXPECT_EQ(stub.calls, 0);
  RegCloseKey(key);
}

// A subclass's wide slot is what the narrow form calls.
class Overriding : public QelSysCalls {
 public:
  HANDLE CreateFileW(const WCHAR* path, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                     HANDLE) override {
    seen = path;
    return INVALID_HANDLE_VALUE;
  }
  std::u16string seen;
};

TEST_F(BrokerPath, NarrowFormsCallTheWideSlotThroughTheVirtualTable) {
  Overriding facade;
  // The two bytes c3 a9 are one letter in UTF-8 and must arrive as the single unit 00e9. The name
  // arrives as given, not as a full path, so completing it is left to what lies behind the narrow
  // form.
  facade.CreateFileA("caf\xc3\xa9", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(facade.seen, u"caf\u00e9");
}

}  // namespace
}  // namespace qel::test
