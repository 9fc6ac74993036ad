// The Win32-shaped platform layer: the calls the library is written against, over POSIX.
//
// Each call keeps its documented Win32 contract: the same arguments, the same result on
// success and failure, and the thread's last error (GetLastError) set on failure. Handles are
// indices into one process-wide table; every call is safe from any thread. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qelutils/export.h>

namespace win32 {

// The Win32 integer, text and handle types, by width.
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = HMODULE;
using HLOCAL = void*;

// The two values of BOOL that the calls return.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// An invalid handle: all bits set.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
// A wait without a time limit.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// The longest path of the narrow calls, in characters with the terminator.
inline constexpr DWORD MAX_PATH = 260;

// A signed 64-bit file position or size.
struct LARGE_INTEGER {
  LONGLONG QuadPart;  // the whole value
};

// What a created object or file may be used by.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;               // sizeof(SECURITY_ATTRIBUTES)
  void* lpSecurityDescriptor;  // non-null: the object may be used by every user
  BOOL bInheritHandle;         // ignored: descriptors are never inherited across exec
};

// A calendar date and time of day.
struct SYSTEMTIME {
  WORD wYear;          // four digits
  WORD wMonth;         // 1 to 12
  WORD wDayOfWeek;     // 0 is Sunday
  WORD wDay;           // 1 to 31
  WORD wHour;          // 0 to 23
  WORD wMinute;        // 0 to 59
  WORD wSecond;        // 0 to 59
  WORD wMilliseconds;  // 0 to 999
};

// What GetSystemInfo reports of the machine.
struct SYSTEM_INFO {
  DWORD dwPageSize;               // bytes of a memory page
  DWORD dwAllocationGranularity;  // alignment of a view's file offset
  DWORD dwNumberOfProcessors;     // processors this process may run on
};

// ---- Error codes the layer sets -------------------------------------------------------------
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_SEEK = 25;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_USER_MAPPED_FILE = 1224;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
// A named object in use was made by another version of the library, which lays it out
// differently.
inline constexpr DWORD ERROR_REVISION_MISMATCH = 1306;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_FILE_INVALID = 1006;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Error codes the registry calls return.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// ---- Handles and the last error -------------------------------------------------------------
// Closes any handle of the table; FALSE with ERROR_INVALID_HANDLE when it is not open.
QEL_API BOOL CloseHandle(HANDLE handle);
// The calling thread's last error.
QEL_API DWORD GetLastError();
// Sets the calling thread's last error.
QEL_API void SetLastError(DWORD code);

// ---- Message texts --------------------------------------------------------------------------
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD LANG_NEUTRAL_DEFAULT = 0x0400;

// Looks up the text of a code in the layer's message table (FROM_SYSTEM; FROM_HMODULE finds
// nothing). With ALLOCATE_BUFFER, `buffer` receives a char* to free with LocalFree. Returns
// the text's length, or 0 with ERROR_NOT_FOUND-style last error when there is none. COM
// results have texts too: those of the Win32 facility the text of their Win32 code.
QEL_API DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                             char* buffer, DWORD size, void* arguments);
// Frees a buffer that FormatMessageA allocated; returns null.
QEL_API HLOCAL LocalFree(HLOCAL memory);

// ---- Thread-local slots ---------------------------------------------------------------------
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
// Allocates a thread-local slot; TLS_OUT_OF_INDEXES when none is left.
QEL_API DWORD TlsAlloc();
// Frees a slot.
QEL_API BOOL TlsFree(DWORD index);
// The calling thread's value in a slot (null when unset); success sets ERROR_SUCCESS.
QEL_API void* TlsGetValue(DWORD index);
// Sets the calling thread's value in a slot.
QEL_API BOOL TlsSetValue(DWORD index, void* value);

// ---- Process, module, time, debugger --------------------------------------------------------
// The executable's path (module null) or that of the module holding an address; the length
// copied, or `size` with ERROR_INSUFFICIENT_BUFFER when cut.
QEL_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// The same in UTF-16.
QEL_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);
// Milliseconds since boot, wrapping at 2^32.
QEL_API DWORD GetTickCount();
// The local date and time (the time zone of the process).
QEL_API void GetLocalTime(SYSTEMTIME* time);
// Milliseconds since boot.
QEL_API ULONGLONG GetTickCount64();
// Sleeps for `milliseconds`.
QEL_API void Sleep(DWORD milliseconds);
// The process id.
QEL_API DWORD GetCurrentProcessId();
// The calling thread's id.
QEL_API DWORD GetCurrentThreadId();
// TRUE while a tracer is attached (TracerPid of the process).
QEL_API BOOL IsDebuggerPresent();
// Writes a text to standard error when a debugger is attached, else discards it.
QEL_API void OutputDebugStringA(const char* text);
// The same for UTF-16 text.
QEL_API void OutputDebugStringW(const WCHAR* text);

// ---- Code pages -----------------------------------------------------------------------------
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
// The ANSI code page: UTF-8.
QEL_API UINT GetACP();
// Converts narrow text (-1 length: terminated, terminator included) to UTF-16; the units
// written, or the units needed when `wideSize` is 0; 0 with ERROR_INSUFFICIENT_BUFFER.
QEL_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length,
                                WCHAR* wide, int wideSize);
// Converts UTF-16 text to narrow text; what cannot be converted becomes `defaultChar` or "?".
QEL_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int length,
                                char* text, int size, const char* defaultChar,
                                BOOL* usedDefaultChar);

// ---- Files ----------------------------------------------------------------------------------
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// Opens or creates a file with Win32 access, share mode and disposition; share modes hold
// among every opener through this layer in every process (conflict: ERROR_SHARING_VIOLATION).
QEL_API HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE templateFile);
// The same with a UTF-16 path.
QEL_API HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE templateFile);
// Reads up to `size` bytes; `overlapped` must be null. End of file is success with 0 read.
QEL_API BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped);
// Writes `size` bytes; `overlapped` must be null.
QEL_API BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                       void* overlapped);
// Moves the file pointer; returns the low 32 bits of the new position.
QEL_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Moves the file pointer by a 64-bit distance.
QEL_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                              DWORD method);
// The file's size: low 32 bits returned, high bits in `sizeHigh`.
QEL_API DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// The file's 64-bit size.
QEL_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Cuts or extends the file at the file pointer.
QEL_API BOOL SetEndOfFile(HANDLE file);
// Flushes the file's data to the device.
QEL_API BOOL FlushFileBuffers(HANDLE file);
// The attributes of a path, or INVALID_FILE_ATTRIBUTES.
QEL_API DWORD GetFileAttributesA(const char* path);
// The same with a UTF-16 path.
QEL_API DWORD GetFileAttributesW(const WCHAR* path);
// Copies a file; with `failIfExists`, an existing target is ERROR_FILE_EXISTS.
QEL_API BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists);
// The same with UTF-16 paths.
QEL_API BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists);
// Renames a file; an existing target is ERROR_ALREADY_EXISTS.
QEL_API BOOL MoveFileA(const char* from, const char* to);
// The same with UTF-16 paths.
QEL_API BOOL MoveFileW(const WCHAR* from, const WCHAR* to);
// Renames with MOVEFILE_ flags (replace, copy across devices, write through).
QEL_API BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
// The same with UTF-16 paths.
QEL_API BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);
// Deletes a file.
QEL_API BOOL DeleteFileA(const char* path);
// The same with a UTF-16 path.
QEL_API BOOL DeleteFileW(const WCHAR* path);
// Creates a folder; an existing one is ERROR_ALREADY_EXISTS.
QEL_API BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);
// The same with a UTF-16 path.
QEL_API BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security);
// Removes an empty folder.
QEL_API BOOL RemoveDirectoryA(const char* path);
// The same with a UTF-16 path.
QEL_API BOOL RemoveDirectoryW(const WCHAR* path);
// Sets FILE_ATTRIBUTE_READONLY (every write bit taken away) or clears it (write given back to
// whoever may read); folders keep their mode; a symbolic link in the last place is not followed.
QEL_API BOOL SetFileAttributesA(const char* path, DWORD attributes);
// The same with a UTF-16 path.
QEL_API BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);
// The full path of a name: a relative one joined to the current folder, "." and ".." folded
// (a trailing "/" kept). Returns its length, or the size needed (terminator included) when
// `size` is too small; 0 with ERROR_INVALID_NAME for an empty name. `filePart` (may be null)
// points at the last component, or null when the path ends in "/".
QEL_API DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer, WCHAR** filePart);

// The kinds of file GetFileType reports.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;
// What a handle's file is: DISK for a regular file, CHAR for a device, PIPE for a FIFO or
// socket; FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE when it is not an open file handle.
QEL_API DWORD GetFileType(HANDLE file);
// Renames `replacement` over the regular file `replaced`, giving it the replaced file's mode and
// (where the caller may) owner and group first; `backup` must be null and `flags` 0.
QEL_API BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup,
                          DWORD flags, void* exclude, void* reserved);

// ---- File mappings --------------------------------------------------------------------------
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Makes a mapping of a file, or (file INVALID_HANDLE_VALUE) named or unnamed shared memory of
// the given size; an existing name opens it with ERROR_ALREADY_EXISTS. Null on failure
// (ERROR_DISK_FULL when the object folder has no room for it). Named shared memory can be
// read and written by every local user, whatever `security` says.
QEL_API HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                                  DWORD maximumSizeHigh, DWORD maximumSizeLow, const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                                  DWORD maximumSizeHigh, DWORD maximumSizeLow, const WCHAR* name);
// Opens named shared memory; null with ERROR_FILE_NOT_FOUND when there is none.
QEL_API HANDLE OpenFileMappingA(DWORD access, BOOL inheritHandle, const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, const WCHAR* name);
// Maps a view; the offset is a multiple of the allocation granularity; 0 bytes maps to the end.
QEL_API void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes);
// Unmaps a view that MapViewOfFile returned.
QEL_API BOOL UnmapViewOfFile(const void* view);
// Writes a view's dirty pages to the file.
QEL_API BOOL FlushViewOfFile(const void* address, SIZE_T bytes);
// Page size, allocation granularity and processors of this system.
QEL_API void GetSystemInfo(SYSTEM_INFO* info);

// ---- Kernel objects and waits ---------------------------------------------------------------
// A named mutex, event or semaphore can be opened, waited on and released by every local user,
// whatever the security attributes say: another user can upset that one object, never reach
// another. Creation fails with ERROR_DISK_FULL when the object folder has no room.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;

// Creates or opens a recursive mutex (named: shared by every process; existing: error 183).
QEL_API HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, const WCHAR* name);
// Opens an existing named mutex; null with ERROR_FILE_NOT_FOUND.
QEL_API HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE OpenMutexW(DWORD access, BOOL inheritHandle, const WCHAR* name);
// Releases one level of ownership; ERROR_NOT_OWNER when the caller does not own it.
QEL_API BOOL ReleaseMutex(HANDLE mutex);
// Creates or opens an event, manual or auto reset.
QEL_API HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                            const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                            const WCHAR* name);
// Opens an existing named event.
QEL_API HANDLE OpenEventA(DWORD access, BOOL inheritHandle, const char* name);
// Signals an event.
QEL_API BOOL SetEvent(HANDLE event);
// Clears an event.
QEL_API BOOL ResetEvent(HANDLE event);
// Creates or opens a counting semaphore.
QEL_API HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* security, LONG initialCount, LONG maximumCount,
                                const char* name);
// The same with a UTF-16 name.
QEL_API HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* security, LONG initialCount, LONG maximumCount,
                                const WCHAR* name);
// Opens an existing named semaphore.
QEL_API HANDLE OpenSemaphoreA(DWORD access, BOOL inheritHandle, const char* name);
// Adds to the count; ERROR_TOO_MANY_POSTS past the maximum.
QEL_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
// Waits for a mutex, event, semaphore or thread, up to `milliseconds` (INFINITE: no limit).
QEL_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// ---- Threads --------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STILL_ACTIVE = 259;

// Starts a thread (held at its start gate when CREATE_SUSPENDED).
QEL_API HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stackSize,
                            LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                            DWORD* threadId);
// Opens the start gate of a suspended thread; the previous suspend count.
QEL_API DWORD ResumeThread(HANDLE thread);
// A thread's exit code, or STILL_ACTIVE.
QEL_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// ---- Resources ------------------------------------------------------------------------------
// Named blocks of bytes that a module registers at load (the CMake function qel_add_resources
// embeds files so). A module handle is any address inside the module; null is the executable.
using HRSRC = const struct ResourceEntry*;
using HGLOBAL = const void*;

// One resource: its type and name (text, or "#n" for the number n) and its bytes.
struct ResourceEntry {
  const char* type;  // the resource type
  const char* name;  // the resource name
  const void* data;  // its bytes
  DWORD size;        // the number of bytes
};

// A name or type given as a number (MAKEINTRESOURCE): pointer values below 0x10000.
inline const char* MAKEINTRESOURCEA(WORD id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

// Registers the `count` resources of the module that holds `entries` (kept, not copied).
QEL_API BOOL RegisterModuleResources(const ResourceEntry* entries, DWORD count);
// Forgets the resources registered with `entries`, before their module unloads.
QEL_API void UnregisterModuleResources(const ResourceEntry* entries);
// Finds a resource by name and type (case-insensitive, as Win32 compares them).
QEL_API HRSRC FindResourceA(HMODULE module, const char* name, const char* type);
// The resource's data handle (its bytes stay valid while the module is loaded).
QEL_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The address of a loaded resource's bytes.
QEL_API const void* LockResource(HGLOBAL data);
// The size of a resource in bytes; 0 on failure.
QEL_API DWORD SizeofResource(HMODULE module, HRSRC resource);

// ---- Registry ------------------------------------------------------------------------------
// Keys live under HKEY_LOCAL_MACHINE in a file-backed store (QEL_REGISTRY_ROOT, default
// /var/lib/qelutils/registry): readable by every user, writable by root only. Key and value
// names compare case-insensitively (ASCII letters) and keep the case first written. The calls
// return their status (0 or a Win32 code) and leave the thread's last error alone.
struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// A time in 100-nanosecond units since 1601, in two halves.
struct FILETIME {
  DWORD dwLowDateTime;   // the low 32 bits
  DWORD dwHighDateTime;  // the high 32 bits
};

// The predefined root of the store; never closed.
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000002)));

// The types of registry values.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// The access rights of a registry key.
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = 0x00020019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Options of RegCreateKeyEx, and whether it made the key or found it.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below `key` (null or empty sub-key: the key itself) with `access`;
// 2 when missing, 5 when the caller may not have that access (KEY_WRITE needs root), 6 for a
// bad key handle, 87 for bad arguments.
QEL_API LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access,
                              HKEY* result);
// The same with a UTF-16 sub-key.
QEL_API LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access,
                              HKEY* result);
// Opens a key, creating it and any missing keys above it; `disposition` (may be null) says
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The class and security are not kept.
QEL_API LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                                DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                HKEY* result, DWORD* disposition);
// The same with a UTF-16 sub-key.
QEL_API LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass,
                                DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                HKEY* result, DWORD* disposition);
// RegOpenKeyExA with full access (KEY_ALL_ACCESS, falling back to KEY_READ when refused).
QEL_API LSTATUS RegOpenKeyA(HKEY key, const char* subKey, HKEY* result);
// The same with a UTF-16 sub-key.
QEL_API LSTATUS RegOpenKeyW(HKEY key, const WCHAR* subKey, HKEY* result);
// RegCreateKeyExA with KEY_ALL_ACCESS.
QEL_API LSTATUS RegCreateKeyA(HKEY key, const char* subKey, HKEY* result);
// The same with a UTF-16 sub-key.
QEL_API LSTATUS RegCreateKeyW(HKEY key, const WCHAR* subKey, HKEY* result);
// Reads a value (null or empty name: the default value): its type, and its data when `data`
// is given; 234 with the needed size in `*size` when the buffer is too small, 2 when missing.
// String types come back converted to UTF-8.
QEL_API LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                 BYTE* data, DWORD* size);
// The same with a UTF-16 name; string data come back as stored (UTF-16).
QEL_API LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type,
                                 BYTE* data, DWORD* size);
// Writes a value atomically (the key needs KEY_SET_VALUE); string types are stored in UTF-16.
QEL_API LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                               const BYTE* data, DWORD size);
// The same with a UTF-16 name; the data are stored as given.
QEL_API LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD reserved, DWORD type,
                               const BYTE* data, DWORD size);
// Removes a value; 2 when it is missing.
QEL_API LSTATUS RegDeleteValueA(HKEY key, const char* name);
// The same with a UTF-16 name.
QEL_API LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name);
// Removes a key without sub-keys (5 when it has some, 2 when missing).
QEL_API LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
// The same with a UTF-16 sub-key.
QEL_API LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey);
// The name of the sub-key at `index` (259 past the last); `nameSize` in characters, in and
// out. The class and time are not kept (empty, zero).
QEL_API LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                              char* keyClass, DWORD* classSize, FILETIME* lastWrite);
// The same in UTF-16.
QEL_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* reserved,
                              WCHAR* keyClass, DWORD* classSize, FILETIME* lastWrite);
// The name, type and data of the value at `index` (259 past the last), as RegQueryValueExA.
QEL_API LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                              DWORD* type, BYTE* data, DWORD* size);
// The same in UTF-16.
QEL_API LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* reserved,
                              DWORD* type, BYTE* data, DWORD* size);
// Closes a key handle; 6 when it is not one.
QEL_API LSTATUS RegCloseKey(HKEY key);

// ---- COM ------------------------------------------------------------------------------------
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using OLECHAR = WCHAR;
// A length-prefixed UTF-16 string: the 32-bit byte length sits just before the characters.
using BSTR = OLECHAR*;

// A 16-byte globally unique identifier, in its four fields.
struct GUID {
  std::uint32_t Data1;    // the first 4 bytes
  std::uint16_t Data2;    // the next 2
  std::uint16_t Data3;    // the next 2
  std::uint8_t Data4[8];  // the last 8, in order
};
// Class and interface identifiers are GUIDs.
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;

// The COM results the layer produces.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
inline constexpr DWORD FACILITY_WIN32 = 7;

// The threading models of CoInitializeEx and the server kinds of CoCreateInstance.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// True for a success result (not negative).
constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
// True for a failure result (negative).
constexpr bool FAILED(HRESULT result) { return result < 0; }
// The facility of a result (bits 16 to 28).
constexpr DWORD HRESULT_FACILITY(HRESULT result) {
  return (static_cast<DWORD>(result) >> 16) & 0x1FFF;
}
// The code of a result (its low 16 bits).
constexpr DWORD HRESULT_CODE(HRESULT result) { return static_cast<DWORD>(result) & 0xFFFF; }
// The result of facility 7 for a Win32 error code (0 stays 0).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? 0
                   : static_cast<HRESULT>((code & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The base of every interface: reference counting and interface queries.
class IUnknown {
 public:
  // Gives the interface `iid` in `object` (with a reference), or E_NOINTERFACE.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Adds a reference; returns the new count.
  virtual ULONG AddRef() = 0;
  // Drops a reference, destroying the object at 0; returns the new count.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Enters COM on the calling thread (counted); S_FALSE when it already was in the same model,
// RPC_E_CHANGED_MODE when in the other one, E_INVALIDARG for unknown flags.
QEL_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Leaves COM once for each successful CoInitializeEx of the thread.
QEL_API void CoUninitialize();
// Makes a local-server object (the handle broker: a connection to its socket) and returns the
// interface `iid`; REGDB_E_CLASSNOTREG for an unknown class, CO_E_NOTINITIALIZED outside COM.
QEL_API HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                                 void** object);
// A new random (version 4) GUID from the kernel's random source.
QEL_API HRESULT CoCreateGuid(GUID* guid);
// Copies a terminated UTF-16 string into a new BSTR; null for a null string or no memory.
QEL_API BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from `text` (zeros when null); null without memory.
QEL_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR (null is ignored).
QEL_API void SysFreeString(BSTR text);
// The length of a BSTR in characters (0 for null).
QEL_API UINT SysStringLen(BSTR text);
// Allocates task memory (null when none is left).
QEL_API void* CoTaskMemAlloc(SIZE_T bytes);
// Frees task memory (null is ignored).
QEL_API void CoTaskMemFree(void* memory);

}  // namespace win32
