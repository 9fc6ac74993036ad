// Resources embedded by qel_add_resources into this test program, read back by module.
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <qelutils/exception.h>
#include <qelutils/repository.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

// Looks up resources built into this program and compares them with the source file on disk, which
// sampleBytes reads. A lookup has three outcomes here: true with the data and size filled in,
// false with the outputs untouched and the last error set, or an exception when the resource is
// empty. The address of sampleBytes also serves to name this module.
std::vector<std::uint8_t> sampleBytes() {
  return qel::test::readBytes(std::string(QEL_SOURCE_DIR) +
                              "/tests/system/data/resource_sample.bin");
}

// A module is named by an address inside it, so this must find the same resources as null does.
void* thisModule() { return reinterpret_cast<void*>(&sampleBytes); }

TEST(ResourceTest, EmbeddedFileReadsBackByteForByte) {
  const std::vector<std::uint8_t> expected = sampleBytes();
  for (void* module : {static_cast<void*>(nullptr), thisModule()}) {
    for (const char* type : {"RCDATA", "rcdata", "TEXT"}) {
      SCOPED_TRACE(type);
      const void* data = nullptr;
      std::uint32_t size = 0;
      ASSERT_TRUE(qelGetResourceData(module, type, "Resource_Sample.BIN", data, size));
      // Stops the test on a difference, since the comparison that follows reads size bytes from
      // both blocks.
      ASSERT_EQ(size, expected.size());
      EXPECT_EQ(std::memcmp(data, expected.data(), size), 0);
    }
  }
}

TEST(ResourceTest, MissingResourcesAreFalseWithTheWin32Code) {
  struct Case {
    const char* what;
    void* module;
    const char* type;
    const char* name;
    win32::DWORD error;
  };
  void* libc = dlsym(RTLD_DEFAULT, "malloc");
  const Case cases[] = {
      {"unknown name", nullptr, "RCDATA", "nothing.bin", win32::ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown type", nullptr, "ICON", "resource_sample.bin",
       win32::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"number", nullptr, "RCDATA", win32::MAKEINTRESOURCEA(7),
       win32::ERROR_RESOURCE_NAME_NOT_FOUND},
      {"module without resources", libc, "RCDATA", "resource_sample.bin",
       win32::ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The outputs start with values no lookup would give, the case's own address and 99, so a
    // write to either on failure is noticed.
    const void* data = &c;
    std::uint32_t size = 99;
    EXPECT_FALSE(qelGetResourceData(c.module, c.type, c.name, data, size));
    EXPECT_EQ(win32::GetLastError(), c.error);
    EXPECT_EQ(data, &c);
    EXPECT_EQ(size, 99U);
  }
}

TEST(ResourceTest, EmptyResourceThrowsSizeofResource) {
  const void* data = nullptr;
  std::uint32_t size = 1;
  try {
    qelGetResourceData(nullptr, "RCDATA", "empty_resource.bin", data, size);
    FAIL() << "no exception";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_NE(std::string(e.what()).find("SizeofResource(empty_resource.bin): [Win32] "),
              std::string::npos)
        << e.what();
  }
  // The size was 1 before the call, so it was written before the exception was thrown.
  EXPECT_EQ(size, 0U);
}

}  // namespace
