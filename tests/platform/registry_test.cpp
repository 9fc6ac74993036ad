// The registry store: values of every type through both forms, the status codes, keys and
// their names, access for other users, descriptors passed to another process, and updates that
// survive killed writers and concurrent ones.
#include "src/platform/registry/registry.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/registry/registry_format.h"

#include "support/test_support.h"

namespace {

using namespace win32;
using qel::test::Child;
using qel::test::runChild;

// Each test works under a key with its own name, such as SOFTWARE\QelTest\StatusCodes, so the
// values of one test do not show up in another.
std::string keyName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("SOFTWARE\\QelTest\\") + info->name();
}

// Gives each test an open key with full access. Tests count values and sub-keys from index 0 and
// one expects REG_CREATED_NEW_KEY, so the key must not exist before SetUp runs; nothing here
// deletes it afterwards.
class RegistryTest : public qel::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    path_ = keyName();
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, &disposition_),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // The key is closed before the base class cleans up its folder. It is still null when SetUp
    // failed to create it.
    if (key_ != nullptr) RegCloseKey(key_);
    TempFolderTest::TearDown();
  }
  // The size passed is exactly the string's, with no terminator added. A test that wants one
  // stored has to put it into the data.
  LSTATUS set(const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  // The value's type and data through the narrow form ("" and type 0 when it fails).
  std::string get(HKEY key, const char* name, DWORD* type = nullptr) {
    // The first query has no buffer and only asks for the size; the second fetches the data. An
    // empty value also gives "", so a caller that must tell it from a failure looks at the type.
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "";
    std::string data(size, '\0');
    EXPECT_EQ(
        RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
        ERROR_SUCCESS);
    // The second query writes back the size it really used, which becomes the string's length.
    data.resize(size);
    return data;
  }
  std::string path_;
  HKEY key_ = nullptr;
  DWORD disposition_ = 0;
};

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripThroughBothForms) {
  const std::uint64_t qword = 0x0123456789ABCDEFull;
  const DWORD dword = 0xDEADBEEF;
  // Explicit lengths keep the embedded and closing zeros that a plain literal would lose. "Text"
  // is 7 bytes because its second letter takes two in UTF-8, "Unterminated" must come back as 3
  // bytes with no zero added, and the empty name is the key's default value.
  const struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Binary", REG_BINARY, std::string("\0\1\2\xFF", 4)},
      {"Dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"Qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8)},
      {"Empty", REG_BINARY, ""},
      {"EmptyString", REG_SZ, ""},
      {"Text", REG_SZ, std::string("h\xC3\xA9llo\0", 7)},
      {"Unterminated", REG_SZ, "abc"},
      {"Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"", REG_SZ, std::string("default\0", 8)},
  };
  for (const Case& c : cases) ASSERT_EQ(set(c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  // Read back through a second handle, so nothing comes from the writer's own cache.
  HKEY other = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &other), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0;
    EXPECT_EQ(get(other, c.name, &type), c.data);
    EXPECT_EQ(type, c.type);
  }
  // Strings are kept in UTF-16: the wide form sees them so, terminator and all.
  DWORD type = 0;
  char16_t wide[16] = {};
  DWORD size = sizeof wide;
  // The value was stored as "Text"; the wide form ignores case in names as well.
  ASSERT_EQ(RegQueryValueExW(other, u"TEXT", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  // Five letters and the terminator are 6 units of 2 bytes, although the narrow form gave 7 bytes
  // for the same text.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(wide, 6), std::u16string(u"h\u00e9llo\0", 6));
  // And what the wide form writes, the narrow one reads as UTF-8.
  const std::u16string stored = u"\u20ac5";
  ASSERT_EQ(RegSetValueExW(key_, u"Price", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                           static_cast<DWORD>((stored.size() + 1) * 2)),
            ERROR_SUCCESS);
  // The literal is split because a hex escape takes every hex digit that follows, so the 5 would
  // otherwise become part of \xAC.
  EXPECT_EQ(get(other, "price"), std::string("\xE2\x82\xAC"
                                             "5\0",
                                             5));
  RegCloseKey(other);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheFirstCase) {
  EXPECT_EQ(disposition_, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(set("MixedCase", REG_SZ, "a"), ERROR_SUCCESS);
  ASSERT_EQ(set("MIXEDCASE", REG_SZ, "b"), ERROR_SUCCESS);  // the same value
  char name[32];
  // The size is the buffer's capacity going in and the name's length coming out, so it has to be
  // set again before each call.
  DWORD nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "MixedCase");
  nameSize = sizeof name;
  // There is no second value: the other spelling replaced the data of the first and left its name
  // alone.
  EXPECT_EQ(RegEnumValueA(key_, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(get(key_, "mixedcase"), "b");

  // Keys alike: another case opens the same key, which lists under its first name.
  HKEY sub = nullptr;
  DWORD disposition = 0;
  // One call creates the missing parent and the key below it.
  ASSERT_EQ(RegCreateKeyExA(key_, "Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(sub);
  const std::string upper = path_ + "\\SUB\\deeper";
  // Going down from the root by the full path, not from key_, checks that each level of the path
  // is matched without case.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, upper.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &sub, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(sub);
  nameSize = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "Sub");
  // The length returned does not count the terminator.
  EXPECT_EQ(nameSize, 3u);
  // Names that are not file names still make keys of their own.
  for (const char* odd : {"a/b", ".hidden", "%41", "values", "x..y"}) {
    SCOPED_TRACE(odd);
    ASSERT_EQ(
        RegCreateKeyExA(key_, odd, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
        ERROR_SUCCESS);
    // REG_CREATED_NEW_KEY for each one means that none was taken for a path, another key or
    // something the store already keeps in the folder.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(sub);
  }
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    nameSize = sizeof name;
    // The buffer holds every name used here, so the loop normally ends with ERROR_NO_MORE_ITEMS;
    // any other failure would leave the list short and fail the comparison.
    if (RegEnumKeyExA(key_, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.emplace_back(name);
  }
  // Sorting makes the check independent of the order of enumeration. Comparison is by byte, so '%'
  // and '.' come before the capital S and the small letters follow. "%41" must come back
  // undecoded.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"%41", ".hidden", "Sub", "a/b", "values", "x..y"}));
}

TEST_F(RegistryTest, StatusCodes) {
  ASSERT_EQ(set("Small", REG_BINARY, "123456"), ERROR_SUCCESS);
  BYTE buffer[4];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  // Six bytes do not fit into four. The call still fills in the type and the size needed, so a
  // caller can allocate and try again.
  EXPECT_EQ(RegQueryValueExA(key_, "Small", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // A data buffer without a size is refused, since its capacity is unknown.
  EXPECT_EQ(RegQueryValueExA(key_, "Small", nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key_, "Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  // Null data is refused when the length says there are bytes to read.
  EXPECT_EQ(RegSetValueExA(key_, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  // Value names may have at most 16383 characters, so this one is too long by one.
  EXPECT_EQ(RegSetValueExA(key_, std::string(16384, 'n').c_str(), 0, REG_BINARY, buffer, 1),
            ERROR_INVALID_PARAMETER);

  HKEY opened = nullptr;
  const std::string missing = path_ + "\\Nope";
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, missing.c_str(), 0, KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  // The path has an empty name between two backslashes, which is a malformed path and not merely a
  // missing key.
  EXPECT_EQ(RegOpenKeyExA(key_, "a\\\\b", 0, KEY_READ, &opened), ERROR_BAD_PATHNAME);
  // Key names stop at 255 characters, a much lower limit than that for value names.
  EXPECT_EQ(RegCreateKeyExA(key_, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &opened, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(key_, "k", 0, nullptr, 0x100, KEY_READ, nullptr, &opened, nullptr),
            ERROR_INVALID_PARAMETER);

  // Bad handles: never opened, closed, or a handle of another kind.
  const HKEY bogus = reinterpret_cast<HKEY>(std::uintptr_t{0x1230});
  EXPECT_EQ(RegQueryValueExA(bogus, "Small", nullptr, nullptr, nullptr, &size),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
  // This handle is valid but is not a key. The refused RegCloseKey must leave it open, so
  // CloseHandle still has to release it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  HKEY closed = nullptr;
  // A null sub-key name opens the same key again under a handle of its own; closing that one does
  // not affect key_.
  ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);

  // Rights are those the handle was opened with; the last error is never touched.
  HKEY reader = nullptr;
  // An empty name works like a null one. KEY_QUERY_VALUE permits neither setting values nor
  // listing sub-keys, even though the same user has full access through key_.
  ASSERT_EQ(RegOpenKeyExA(key_, "", 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  // Registry calls return their status, so this marker must still be there after two failures.
  SetLastError(1234);
  EXPECT_EQ(RegSetValueExA(reader, "x", 0, REG_BINARY, buffer, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegEnumKeyExA(reader, 0, reinterpret_cast<char*>(buffer), &size, nullptr, nullptr,
                          nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), 1234u);
  RegCloseKey(reader);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY sub = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(key_, "Gone\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key_, "Gone"), ERROR_ACCESS_DENIED);  // it has a sub-key
  // Keys go from the bottom up: the child has to be deleted before its parent can be, and the name
  // may be in any case. The handle sub is left open on purpose for the next checks.
  ASSERT_EQ(RegDeleteKeyA(key_, "GONE\\child"), ERROR_SUCCESS);
  // A handle still open on a deleted key says so.
  EXPECT_EQ(RegSetValueExA(sub, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>("abcd"), 4),
            ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(sub, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(sub);
  EXPECT_EQ(RegDeleteKeyA(key_, "Gone\\Child"), ERROR_FILE_NOT_FOUND);
  // With its child gone the parent can be deleted, here through the wide form.
  EXPECT_EQ(RegDeleteKeyW(key_, u"Gone"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(key_, "Gone", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  // A key made again under the old name starts empty.
  ASSERT_EQ(RegCreateKeyA(key_, "Gone", &sub), ERROR_SUCCESS);
  EXPECT_EQ(get(sub, "x"), "");
  RegCloseKey(sub);
}

// Damage that a power failure can leave: the newest slot points at a snapshot that never
// reached the disk. The key reads as it was before that write.
TEST_F(RegistryTest, ADamagedNewestSnapshotFallsBackToThePreviousOne) {
  // Two writes fill both slots: the older refers to the snapshot with "old", the newer to the one
  // with "new".
  ASSERT_EQ(set("V", REG_SZ, "old"), ERROR_SUCCESS);
  ASSERT_EQ(set("V", REG_SZ, "new"), ERROR_SUCCESS);
  detail::RegistryKeyDescriptors fds;
  ASSERT_EQ(detail::keyDescriptorsOf(key_, fds), ERROR_SUCCESS);
  unsigned char header[detail::kHeaderSize];
  ASSERT_EQ(pread(fds.values, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  detail::Slot slots[2];
  ASSERT_TRUE(detail::decodeSlot(header + detail::kSlotOffset[0], slots[0]));
  ASSERT_TRUE(detail::decodeSlot(header + detail::kSlotOffset[1], slots[1]));
  // The slot with the higher generation is the later write, wherever it stands in the header.
  const detail::Slot& newest = slots[0].generation > slots[1].generation ? slots[0] : slots[1];
  // Exactly the newest snapshot's bytes are overwritten, in place. The header and the older
  // snapshot stay intact, so the newest slot still decodes and only its contents are wrong.
  const std::string junk(newest.length, 'J');
  ASSERT_EQ(pwrite(fds.values, junk.data(), junk.size(), static_cast<off_t>(newest.offset)),
            static_cast<ssize_t>(junk.size()));
  // A fresh handle has to load the key from the file and cannot answer from what key_ remembers.
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(get(reader, "V"), "old");
  RegCloseKey(reader);
  // The next writer starts from what is readable, and the key is whole again.
  HKEY writer = nullptr;
  // This write must build on the recovered state. Afterwards "V" still reads "old" beside the new
  // "W", so the damaged snapshot has not come back and the older one was not lost with it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_ALL_ACCESS, &writer),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(writer, "W", 0, REG_SZ, reinterpret_cast<const BYTE*>("w"), 1),
            ERROR_SUCCESS);
  RegCloseKey(writer);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(get(reader, "V"), "old");
  EXPECT_EQ(get(reader, "W"), "w");
  RegCloseKey(reader);
}

// The values file's header and its two slots, as the file holds them.
struct RawHeader {
  unsigned char bytes[detail::kHeaderSize];
  detail::Slot slots[2];
  int current = 0;
  explicit RawHeader(int fd) {
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    for (int i = 0; i < 2; ++i) detail::decodeSlot(bytes + detail::kSlotOffset[i], slots[i]);
    current = slots[1].generation > slots[0].generation ? 1 : 0;
  }
  void write(int fd, int index, const detail::Slot& slot) {
    detail::encodeSlot(slot, bytes + detail::kSlotOffset[index]);
    ASSERT_EQ(pwrite(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
  }
};

// A values file whose generations are used up (a damaged or crafted one) still takes writes,
// and a handle that read the key before the generations started again sees what came after.
TEST_F(RegistryTest, WritesSurviveTheLastGeneration) {
  ASSERT_EQ(set("V", REG_SZ, "before"), ERROR_SUCCESS);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(get(reader, "V"), "before");
  detail::RegistryKeyDescriptors fds;
  ASSERT_EQ(detail::keyDescriptorsOf(key_, fds), ERROR_SUCCESS);
  {
    RawHeader header(fds.values);
    detail::Slot last = header.slots[header.current];
    last.generation = UINT64_MAX;
    header.write(fds.values, header.current, last);
  }
  ASSERT_EQ(set("V", REG_SZ, "after"), ERROR_SUCCESS);
  ASSERT_EQ(set("W", REG_SZ, "next"), ERROR_SUCCESS);
  const RawHeader header(fds.values);
  EXPECT_EQ(header.slots[header.current].generation, 3u);
  HKEY fresh = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &fresh), ERROR_SUCCESS);
  EXPECT_EQ(get(fresh, "V"), "after");
  EXPECT_EQ(get(fresh, "W"), "next");
  RegCloseKey(fresh);
  // The reader cached generation 2 of the old numbering; generation 2 of the new one is
  // another snapshot.
  EXPECT_EQ(get(reader, "V"), "after");
  RegCloseKey(reader);
}

// One key holds at most kMaxValues values: a write past it is refused with 1450 and nothing
// changes; a file that claims more (crafted) is damaged, and listing it costs nothing.
TEST_F(RegistryTest, AKeyHoldsABoundedNumberOfValues) {
  detail::RegistryKeyDescriptors fds;
  ASSERT_EQ(detail::keyDescriptorsOf(key_, fds), ERROR_SUCCESS);
  const auto craft = [&](std::uint32_t count) {
    detail::Snapshot many;
    many.keyName = "crafted";
    many.values.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) many.values[i].name = "v" + std::to_string(i);
    const std::string file = detail::encodeNewFile(many);
    ASSERT_EQ(ftruncate(fds.values, 0), 0);
    ASSERT_EQ(pwrite(fds.values, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
  };
  craft(detail::kMaxValues);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "v65535", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(set("OneTooMany", REG_SZ, "x"), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(RegQueryValueExA(key_, "OneTooMany", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(set("v7", REG_SZ, "replaced"), ERROR_SUCCESS);  // the count stays
  EXPECT_EQ(get(key_, "v7"), "replaced");

  craft(1'000'000);
  const auto start = std::chrono::steady_clock::now();
  HKEY reader = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &reader),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegQueryValueExA(key_, "v1", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A user who may only read a key cannot hold its writers up: a read lock on every byte of the
// values file leaves root's writes as fast as ever, and the writers' lock file cannot even be
// opened by that user.
TEST_F(RegistryTest, ReadersCannotBlockWriters) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_EQ(set("V", REG_SZ, "first"), ERROR_SUCCESS);
  const std::filesystem::path keyFolder = [&] {
    detail::RegistryKeyDescriptors fds;
    EXPECT_EQ(detail::keyDescriptorsOf(key_, fds), ERROR_SUCCESS);
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fds.folder));
  }();
  Child reader({"as-uid", "4242", "hold-read-lock", (keyFolder / ".values").string()});
  ASSERT_TRUE(reader.waitReady()) << "the other user could not read-lock the values file";
  EXPECT_EQ(runChild({"as-uid", "4242", "open-read", (keyFolder / ".lock").string()}), EACCES);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set("V", REG_SZ, "second"), ERROR_SUCCESS);
  HKEY other = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_ALL_ACCESS, &other),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(other, "W", 0, REG_SZ, reinterpret_cast<const BYTE*>("w"), 1),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key_, "Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(get(other, "V"), "second");
  RegCloseKey(other);
  reader.send("done");
  EXPECT_EQ(reader.wait(), 0);
}

// Readable by every user, writable by root only.
TEST_F(RegistryTest, OtherUsersReadButMayNotWrite) {
  // Only root can start the child under another user's number.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  ASSERT_EQ(set("Seen", REG_SZ, "yes"), ERROR_SUCCESS);
  EXPECT_EQ(runChild({"reg-as-uid", "65534", path_, "read"}), 0);
  // The child passes the registry status on as its exit code, so the test can tell a refusal from
  // another failure. Both ways of changing the key are refused, and the last check makes sure no
  // value was left behind.
  EXPECT_EQ(runChild({"reg-as-uid", "65534", path_, "write"}),
            static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(runChild({"reg-as-uid", "65534", path_, "set"}), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(get(key_, "Nobody"), "");
}

// What the broker does for a client: it opens the key, the client adopts the descriptors and
// reads and writes through them although it may not write the store itself.
TEST_F(RegistryTest, AdoptedDescriptorsReadAndWriteInAnotherProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  ASSERT_EQ(set("Before", REG_SZ, "b"), ERROR_SUCCESS);
  detail::RegistryKeyDescriptors fds;
  ASSERT_EQ(detail::keyDescriptorsOf(key_, fds), ERROR_SUCCESS);
  EXPECT_EQ(fds.path, path_);
  EXPECT_EQ(fds.access, KEY_ALL_ACCESS);
  std::string found;
  ASSERT_TRUE(detail::storeKeyPathOf(fds.folder, found));
  EXPECT_EQ(found, detail::foldCase(path_));
  EXPECT_FALSE(detail::storeKeyPathOf(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), found));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int folder = dup(fds.folder);
    const int values = dup(fds.values);
    const int writers = dup(fds.writers);
    if (setgroups(0, nullptr) != 0 || setuid(65534) != 0) _exit(90);
    HKEY adopted = nullptr;
    LSTATUS status = detail::adoptKeyDescriptors(folder, values, writers, KEY_ALL_ACCESS, &adopted);
    if (status != ERROR_SUCCESS) _exit(10 + static_cast<int>(status % 50));
    DWORD size = 0;
    if (RegQueryValueExA(adopted, "Before", nullptr, nullptr, nullptr, &size) != 0 || size != 1) {
      _exit(80);
    }
    status = RegSetValueExA(adopted, "FromChild", 0, REG_SZ, reinterpret_cast<const BYTE*>("c"), 1);
    _exit(status == ERROR_SUCCESS ? 0 : 60 + static_cast<int>(status % 50));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get(key_, "FromChild"), "c");

  // A read-only values file cannot become a writable key.
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(key_, "", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(detail::keyDescriptorsOf(reader, fds), ERROR_SUCCESS);
  HKEY adopted = nullptr;
  EXPECT_EQ(detail::adoptKeyDescriptors(dup(fds.folder), dup(fds.values), -1, KEY_WRITE, &adopted),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(detail::adoptKeyDescriptors(dup(fds.values), dup(fds.folder), -1, KEY_READ, &adopted),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(reader);
}

// A writer killed with SIGKILL in the middle of its updates leaves every value readable and
// whole: each one is the writer's old or new data, never a mix.
TEST_F(RegistryTest, RegistryCrashSafety) {
  constexpr unsigned kValues = 40;
  for (int kill = 0; kill < 4; ++kill) {
    SCOPED_TRACE(kill);
    Child writer({"reg-churn", path_, std::to_string(kValues)});
    // The checks below expect all 40 values to be present, so the writer must not report ready
    // before its first full round.
    ASSERT_TRUE(writer.waitReady());
    // The delays are 5, 22, 39 and 56 ms, so the kills fall at different points of the updates.
    // The rounds share one key, and each writer starts on what the killed one left.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 17 * kill));
    writer.kill(SIGKILL);
    // A child ended by a signal is reported as 128 plus the signal's number, here 137.
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &reader),
              ERROR_SUCCESS);
    for (unsigned i = 0; i < kValues; ++i) {
      const std::string name = "value" + std::to_string(i);
      const std::string data = get(reader, name.c_str());
      // The colon ends the number, so data of value10 cannot pass for that of value1.
      const std::string prefix = "v" + std::to_string(i) + ":r";
      ASSERT_EQ(data.compare(0, prefix.size(), prefix), 0) << name << ": " << data;
      // The round number is read up to the next colon. It need not be the same for all values,
      // since the writer may have died between two of them.
      const unsigned round = static_cast<unsigned>(std::stoul(data.substr(prefix.size())));
      std::string expected = prefix + std::to_string(round) + ":";
      // The length and the filling letter follow from index and round, so pieces of two rounds
      // cannot pass. For i = 3 and round 12 the length is 200 + (111 + 132) % 300 = 443 and the
      // filler is 'm'. The writer in the child has to use the same formula.
      expected.resize(200 + (i * 37 + round * 11) % 300, static_cast<char>('a' + round % 26));
      EXPECT_EQ(data, expected) << name;
    }
    RegCloseKey(reader);
  }
}

// 8 processes write 500 distinct values each under one key at once: none is lost.
TEST_F(RegistryTest, NoLostUpdate) {
  constexpr int kWriters = 8;
  constexpr int kEach = 500;
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer has its own prefix, such as "w3-", so no two write the same name and a missing
    // value can only be a lost update.
    writers.push_back(std::make_unique<Child>(std::vector<std::string>{
        "reg-writes", path_, "w" + std::to_string(w) + "-", std::to_string(kEach)}));
    // All writers are started and ready before the first "go", so their updates overlap instead of
    // running one after another.
    ASSERT_TRUE(writers.back()->waitReady());
  }
  for (auto& w : writers) w->send("go");
  for (auto& w : writers) EXPECT_EQ(w->wait(std::chrono::seconds(60)), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
      // Each value's data is its own name and a terminator, so data stored under the wrong name
      // would show too.
      ASSERT_EQ(get(key_, name.c_str()), name + '\0');
    }
  }
  char name[32];
  DWORD nameSize = sizeof name;
  // Index 3999 exists and 4000 does not, so the key holds exactly 8 * 500 values, with no
  // duplicates or leftovers beside those read above.
  EXPECT_EQ(RegEnumValueA(key_, kWriters * kEach - 1, name, &nameSize, nullptr, nullptr, nullptr,
                          nullptr),
            ERROR_SUCCESS);
  nameSize = sizeof name;
  EXPECT_EQ(
      RegEnumValueA(key_, kWriters * kEach, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
      ERROR_NO_MORE_ITEMS);
}

}  // namespace
