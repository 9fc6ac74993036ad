/*
 * Turns error codes into text for FormatMessageA from two constant tables, one for Win32 codes and
 * one for COM results. FormatMessageA looks the text up through findMessage, then either copies it
 * into the caller's buffer or allocates a copy that the caller releases with LocalFree. The tables
 * never change after compilation, so lookups need no lock.
 */
#include "src/platform/base/messages.h"

#include <cstdlib>
#include <cstring>

#include <qelutils/win32.h>

namespace win32 {
namespace {

// One entry of either table. COM results are stored as unsigned values, so both tables can be
// compared with the same DWORD.
struct Message {
  DWORD code;
  const char* text;
};

// Our own texts for every code the layer sets; each ends in CR LF, as system texts do.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file or object was not found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "A folder on the path was not found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access was denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid for this call.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation.\r\n"},
    {ERROR_OUTOFMEMORY, "The system ran out of memory.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another device.\r\n"},
    {ERROR_WRITE_PROTECT, "The device is read-only.\r\n"},
    {ERROR_SEEK, "The position cannot be set on this file.\r\n"},
    {ERROR_WRITE_FAULT, "The device could not be written.\r\n"},
    {ERROR_READ_FAULT, "The device could not be read.\r\n"},
    {ERROR_GEN_FAILURE, "The device or system failed to perform the operation.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The file is in use by another opener whose sharing mode "
     "forbids this access.\r\n"},
    {ERROR_LOCK_VIOLATION, "A lock held by another opener forbids this access.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file was reached.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file already exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_BROKEN_PIPE, "The other end of the connection has closed.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the device.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the result.\r\n"},
    {ERROR_INVALID_NAME, "The name is not valid.\r\n"},
    {ERROR_NEGATIVE_SEEK, "The position would lie before the start of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, "The path is not valid.\r\n"},
    {ERROR_BUSY, "The resource is busy.\r\n"},
    {ERROR_ALREADY_EXISTS, "The object already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The name or path is too long.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The module holds no resources.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The module holds no resource of that type.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The module holds no resource of that name.\r\n"},
    {ERROR_DIRECTORY, "The name is a folder, or a folder was expected.\r\n"},
    {ERROR_NOT_OWNER, "The caller does not own the mutex it tried to release.\r\n"},
    {ERROR_TOO_MANY_POSTS, "The semaphore cannot be raised past its maximum count.\r\n"},
    {ERROR_INVALID_ADDRESS, "The address is not valid for this call.\r\n"},
    {ERROR_ARITHMETIC_OVERFLOW, "The value is too large for this call.\r\n"},
    {ERROR_OPERATION_ABORTED, "The operation was interrupted.\r\n"},
    {ERROR_NOACCESS, "The memory passed to the call is not accessible.\r\n"},
    {ERROR_CANTOPEN, "The object cannot be opened safely.\r\n"},
    {ERROR_NOT_FOUND, "The element was not found.\r\n"},
    {ERROR_USER_MAPPED_FILE, "The file is mapped and cannot be changed this way.\r\n"},
    {ERROR_PRIVILEGE_NOT_HELD, "The caller lacks the privilege for this operation.\r\n"},
    {ERROR_REVISION_MISMATCH,
     "The object is in use by another version of the library, which lays it out "
     "differently.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES, "The system lacks the resources for this operation.\r\n"},
    {ERROR_TIMEOUT, "The operation timed out.\r\n"},
    {ERROR_MOD_NOT_FOUND, "No loaded module holds the address.\r\n"},
    {ERROR_FILE_INVALID, "The file cannot be mapped: it is empty or was changed.\r\n"},
    {ERROR_MAPPED_ALIGNMENT, "The offset is not a multiple of the allocation granularity.\r\n"},
    {ERROR_MORE_DATA, "More data is available than the buffer holds.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more items are left.\r\n"},
    {ERROR_REGISTRY_CORRUPT, "The registry key's stored values are damaged.\r\n"},
    {ERROR_KEY_DELETED, "The registry key was deleted.\r\n"},
};

// Texts for the COM results the layer produces; a result of the Win32 facility has the text
// of its Win32 code.
constexpr Message kResultMessages[] = {
    {static_cast<DWORD>(E_NOTIMPL), "The method is not implemented.\r\n"},
    {static_cast<DWORD>(E_NOINTERFACE), "The object does not offer the interface asked for.\r\n"},
    {static_cast<DWORD>(E_POINTER), "A pointer argument is not valid.\r\n"},
    {static_cast<DWORD>(E_ABORT), "The operation was aborted.\r\n"},
    {static_cast<DWORD>(E_FAIL), "The operation failed.\r\n"},
    {static_cast<DWORD>(E_UNEXPECTED), "An unexpected failure occurred.\r\n"},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE),
     "The thread is already initialised for another concurrency model.\r\n"},
    {static_cast<DWORD>(RPC_E_DISCONNECTED), "The connection to the server was lost.\r\n"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), "The class is not registered.\r\n"},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), "COM was not initialised on this thread.\r\n"},
    {static_cast<DWORD>(CO_E_SERVER_EXEC_FAILURE),
     "The server could not be reached or started.\r\n"},
};

// Returns a string literal, which the caller must not free, or null for an unknown code. The scan
// is linear and the Win32 table comes first, so an earlier entry wins over a later one with the
// same code.
const char* findMessage(DWORD code) {
  // A failure of the Win32 facility reads as its Win32 code.
  const auto result = static_cast<HRESULT>(code);
  // 0x80070005 is a failure of facility 7 and becomes 5, "Access was denied." 0x00070005 has the
  // same facility but is not a failure, so it stays whole and finds no text. Because the reduction
  // comes first, an entry for a Win32-facility failure in kResultMessages would never match.
  if (FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32) code = HRESULT_CODE(result);
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  for (const Message& m : kResultMessages) {
    if (m.code == code) return m.text;
  }
  return nullptr;
}

}  // namespace

// Returns the text's length without its terminator, or 0 with the last error set. The text is
// copied as it stands: the language is ignored and no inserts are expanded.
DWORD FormatMessageA(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                     char* buffer, DWORD size, void* /*arguments*/) {
  // Only the layer's own table exists: a module's table (FROM_HMODULE) has nothing.
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? findMessage(messageId) : nullptr;
  // The lookup is checked before the buffer, so an unknown code gives ERROR_NOT_FOUND even when
  // the buffer is null.
  if (text == nullptr) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  // Both modes write through `buffer`, so null is refused before the flags choose between them.
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // In this mode `buffer` is really the address of the caller's char pointer, and `size` is not
  // read.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Must stay malloc, since LocalFree hands the block to free.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(copy, text, length + 1);
    // Stores the pointer itself, not the text, in the caller's variable; copying its bytes avoids
    // writing through a cast pointer type. When the allocation fails, that variable keeps its old
    // value.
    std::memcpy(buffer, &copy, sizeof copy);
    return static_cast<DWORD>(length);
  }
  // An equal size is still too small, because the terminator needs one more byte: "Access was
  // denied." with its CR LF is 20 characters and needs a size of 21. Nothing is written on
  // failure.
  if (size <= length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

// Always returns null, the Win32 sign of success. A null argument is harmless, as free ignores it.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

namespace detail {

// Lists the Win32 table only; the COM results in kResultMessages are not included. Each call
// builds a new vector, which the caller owns.
std::vector<DWORD> messageCodes() {
  std::vector<DWORD> codes;
  for (const Message& m : kMessages) codes.push_back(m.code);
  return codes;
}

}  // namespace detail
}  // namespace win32
