// The COM pieces that need no server: thread initialisation, GUIDs, BSTRs, task memory, and
// the texts of COM results.
#include "src/platform/com/com.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

#include <qelutils/win32.h>

namespace {

using namespace win32;

// The body runs on a thread of its own, so its count starts at zero whatever the test runner's
// thread has done. S_OK and S_FALSE each take a count and the two refused calls take none, so the
// first CoUninitialize leaves one and the second leaves zero.
TEST(ComTest, InitialisationCountsPerThreadAndKeepsItsModel) {
  std::thread([] {
    EXPECT_FALSE(detail::comInitializedOnThread());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // A thread keeps the model it was first given. The refusal adds no count, so no CoUninitialize
    // is owed for it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    CoUninitialize();
    EXPECT_TRUE(detail::comInitializedOnThread());
    CoUninitialize();
    EXPECT_FALSE(detail::comInitializedOnThread());
    CoUninitialize();  // one too many: nothing to undo
    // With the count at zero the thread may choose the other model. S_OK rather than S_FALSE also
    // shows that the surplus call above left no trace.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  EXPECT_FALSE(detail::comInitializedOnThread());  // other threads are apart
}

TEST(ComTest, GuidsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The version is the top four bits of Data3, so 0x4ABC >> 12 gives 4. The variant is the top
    // two bits of Data4[0], which must read 10: 0x9F & 0xC0 gives 0x80.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    // The size is passed because a GUID may contain zero bytes, at which a plain C string would
    // end.
    seen.emplace(reinterpret_cast<const char*>(&guid), sizeof guid);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(ComTest, StringsKeepTheirLengthAndTerminator) {
  BSTR text = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(std::u16string(text), u"h\u00e9llo");
  SysFreeString(text);
  // A length given explicitly may hold NULs; none given, it is zero-filled.
  text = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  // Both sides need the explicit 3, or each would stop at the NUL after the first letter.
  EXPECT_EQ(std::u16string(text, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(text[3], u'\0');
  SysFreeString(text);
  text = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(text, nullptr);
  // Reads five units: the four that were counted and the terminator behind them.
  EXPECT_EQ(std::u16string(text, 5), std::u16string(5, u'\0'));
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // This many two-byte units needs 0x1FFFFFFFE bytes, more than a 32-bit length holds. The call
  // must refuse before it reads the source, which is far shorter than the length claims.
  EXPECT_EQ(SysAllocStringLen(u"", 0xFFFFFFFF), nullptr);

  void* memory = CoTaskMemAlloc(0);
  // A zero-sized request still yields a pointer, which is freed like any other.
  EXPECT_NE(memory, nullptr);
  CoTaskMemFree(memory);
  CoTaskMemFree(nullptr);
}

TEST(ComTest, ResultsHaveTexts) {
  // A result without a text makes FormatMessageA return 0, which becomes an empty string here.
  const auto textOf = [](HRESULT result) {
    char buffer[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(result), 0x0400, buffer, sizeof buffer, nullptr);
    return std::string(buffer, length);
  };
  EXPECT_EQ(textOf(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), "Access was denied.\r\n");
  // E_OUTOFMEMORY is 0x8007000E, the Win32 code 14 wrapped as an HRESULT, so the wrapped and the
  // bare code must lead to the same text.
  EXPECT_EQ(textOf(E_OUTOFMEMORY), textOf(static_cast<HRESULT>(ERROR_OUTOFMEMORY)));
  for (const HRESULT result :
       {E_FAIL, E_NOINTERFACE, E_POINTER, E_UNEXPECTED, REGDB_E_CLASSNOTREG, CO_E_NOTINITIALIZED,
        RPC_E_CHANGED_MODE, CO_E_SERVER_EXEC_FAILURE, RPC_E_DISCONNECTED}) {
    SCOPED_TRACE(result);
    EXPECT_TRUE(textOf(result).ends_with(".\r\n"));
  }
  // Results the layer never produces have none: the caller words its own.
  EXPECT_EQ(textOf(static_cast<HRESULT>(0x80040201)), "");
  EXPECT_EQ(textOf(static_cast<HRESULT>(0x8004FFFF)), "");

  // Zero is passed through as success; wrapping it like an error would give 0x80070000, a failure.
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(5), static_cast<HRESULT>(0x80070005));
  // 0x80070402 splits into facility 7 in its upper half, below the failure bit, and code 0x402 in
  // its low 16 bits.
  EXPECT_EQ(HRESULT_FACILITY(static_cast<HRESULT>(0x80070402)), FACILITY_WIN32);
  EXPECT_EQ(HRESULT_CODE(static_cast<HRESULT>(0x80070402)), 0x402u);
}

}  // namespace
