// The COM pieces that need no server: per-thread initialisation, GUIDs, BSTRs, task memory.
#include "src/platform/com/com.h"

#include <cstdlib>
#include <cstring>

#include <sys/random.h>

#include <qelutils/win32.h>

#include "src/platform/base/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kKnownCoInit =
    COINIT_APARTMENTTHREADED | 0x4 /* DISABLE_OLE1DDE */ | 0x8 /* SPEED_OVER_MEMORY */;

// The calling thread's COM state: how many initialisations are open, and in which model.
struct ComThread {
  unsigned count = 0;
  bool apartment = false;
};
thread_local ComThread tComThread;

// A BSTR is preceded by its length in bytes (32 bits) and followed by a terminator.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
constexpr UINT kMaxBstrLength = (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR);

}  // namespace

namespace detail {

bool comInitializedOnThread() { return tComThread.count > 0; }

}  // namespace detail

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
  if ((coInit & ~kKnownCoInit) != 0) return E_INVALIDARG;
  const bool apartment = (coInit & COINIT_APARTMENTTHREADED) != 0;
  ComThread& thread = tComThread;
  if (thread.count > 0 && thread.apartment != apartment) return RPC_E_CHANGED_MODE;
  thread.apartment = apartment;
  return thread.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  ComThread& thread = tComThread;
  if (thread.count > 0) --thread.count;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  unsigned char bytes[16];
  std::size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t got = getrandom(bytes + done, sizeof bytes - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return HRESULT_FROM_WIN32(detail::errnoToWin32(got < 0 ? errno : EIO));
    done += static_cast<std::size_t>(got);
  }
  std::memcpy(&guid->Data1, bytes, 4);
  std::memcpy(&guid->Data2, bytes + 4, 2);
  std::memcpy(&guid->Data3, bytes + 6, 2);
  std::memcpy(guid->Data4, bytes + 8, 8);
  guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);   // version 4
  guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);  // the variant
  return S_OK;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBstrLength) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != u'\0') ++length;
  if (length > kMaxBstrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return prefix / sizeof(OLECHAR);
}

void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace win32
