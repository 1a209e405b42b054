// Fault injection for the Windows build of the check program, linked only into
// auto_pick_integration_faults. At start-up it rewrites the program's import address table, so
// that the program's calls of the KERNEL32 and msvcrt functions below, and of the functions it
// looks up with GetProcAddress under the same names, reach a wrapper first. The wrappers count
// the calls and fail one chosen call with a chosen error, so that a driver (sweep.py --windows
// beside this file) can first count the calls of an ordinary run and then fail each of them in
// turn. The statically linked runtime (winpthreads, libgcc, libstdc++) calls through the same
// table and is counted and failed alike.
//
//   FAULT_INJECT_COUNTS     a file the harness creates and keeps, through a shared file mapping,
//                           up to date at every call (so it holds the counts also when the
//                           process is ended by TerminateProcess or a crash): one 64-byte record a
//                           function, the name padded with zero bytes to 56 bytes and the count as
//                           a little-endian 64-bit number, then a 256-byte text telling which call
//                           failed and, for calls on a handle, what the handle is
//   FAULT_INJECT_FUNCTION   the function whose call fails; without it the calls are only counted
//   FAULT_INJECT_CALL       which call of it fails, counted from 1 (all threads together)
//   FAULT_INJECT_ERROR      the error it fails with: a system error code for SetLastError, an
//                           errno value for the C runtime's functions, the status itself for
//                           functions that return an NTSTATUS or an HRESULT (decimal or 0x hex)
//   FAULT_INJECT_TEMP       a directory that becomes TMP and TEMP inside the process, so that
//                           GetTempPathW, and the hooks, use it (Wine takes neither variable from
//                           the Linux environment)
//
// The constructor reads the variables and removes them from the process's environment before
// the program's own static objects are made, so that the hooks, whose environment is made from
// GetEnvironmentStringsW, run without them. A set-up that cannot work exits with status 125 and
// a line that says why.
//
// A failed call fails as the system fails it: FALSE, NULL, INVALID_HANDLE_VALUE, WAIT_FAILED or
// (DWORD)-1 with the error as the thread's last error; NULL and errno for the allocation
// functions; -1 (or EOF, or 0 for _beginthreadex) and errno for the C runtime's others.
// CloseHandle, FindClose and _close close all the same. Calls made before the constructor ran,
// and from the moment the process starts ending (exit, abort, ExitProcess, TerminateProcess of
// this process), pass through uncounted.

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Every function the harness wraps, in the order of the counts file. The last six are never
// imported: the program looks them up with GetProcAddress.
// clang-format off
#define FAULT_FUNCTIONS(X)                                                                      \
  X(AddVectoredExceptionHandler) X(AssignProcessToJobObject) X(CloseHandle) X(CreateDirectoryW) \
  X(CreateEventA) X(CreateEventW) X(CreateFileMappingW) X(CreateFileW) X(CreateJobObjectW)      \
  X(CreatePipe) X(CreateProcessW) X(CreateSemaphoreA) X(CreateThread) X(DeleteFileW)            \
  X(DuplicateHandle) X(FindClose) X(FindFirstFileExW) X(FindNextFileW) X(FormatMessageA)        \
  X(FormatMessageW) X(GetConsoleCP) X(GetConsoleMode) X(GetConsoleScreenBufferInfo)             \
  X(GetEnvironmentStringsW) X(GetExitCodeProcess) X(GetFileAttributesW)                         \
  X(GetFileInformationByHandle) X(GetFileInformationByHandleEx) X(GetFileSizeEx) X(GetFileType) \
  X(GetFullPathNameW) X(GetHandleInformation) X(GetModuleFileNameW) X(GetModuleHandleA)         \
  X(GetModuleHandleW) X(GetProcAddress) X(GetProcessAffinityMask) X(GetProcessId)               \
  X(GetProcessTimes) X(GetStdHandle) X(GetTempPathW) X(GetThreadContext) X(GetThreadPriority)   \
  X(GetThreadTimes) X(InitializeProcThreadAttributeList) X(LoadLibraryExW) X(LoadLibraryW) X(MapViewOfFile) X(OpenProcess)           \
  X(QueryInformationJobObject) X(ReadFile) X(ReleaseSemaphore) X(RemoveDirectoryW) X(ResumeThread) \
  X(SetConsoleCtrlHandler) X(SetConsoleTextAttribute) X(SetEnvironmentVariableW) X(SetEvent)    \
  X(SetFileAttributesW) X(SetHandleInformation) X(SetInformationJobObject)                      \
  X(SetProcessAffinityMask) X(SetThreadContext) X(SetThreadPriority) X(SetThreadStackGuarantee) \
  X(SuspendThread) X(TerminateJobObject) X(TerminateProcess) X(TerminateThread) X(TlsAlloc)     \
  X(TlsSetValue) X(UpdateProcThreadAttribute) X(VirtualAlloc) X(VirtualProtect) X(WaitForMultipleObjects)                    \
  X(WaitForSingleObject) X(WriteConsoleW) X(WriteFile)                                          \
  X(malloc) X(calloc) X(realloc) X(_strdup) X(_beginthreadex) X(_read) X(_close) X(fwrite)      \
  X(fputs) X(fputc) X(fprintf) X(vfprintf) X(fflush) X(setlocale)                               \
  X(SetThreadDescription) X(BCryptGenRandom) X(OpenProcessToken) X(GetUserProfileDirectoryW)    \
  X(GetTempPath2W) X(WerSetFlags)
// clang-format on

// Functions that end the process: from their call on, nothing is counted. (TerminateProcess is
// counted, but not when it ends this process.)
#define ENDING_FUNCTIONS(X) X(ExitProcess) X(exit) X(abort)

enum Function : int {
#define FAULT_ENUM(name) fn_##name,
  FAULT_FUNCTIONS(FAULT_ENUM)
#undef FAULT_ENUM
      function_count
};

constexpr const char* kNames[] = {
#define FAULT_NAME(name) #name,
    FAULT_FUNCTIONS(FAULT_NAME)
#undef FAULT_NAME
};

enum Ending : int {
#define ENDING_ENUM(name) end_##name,
  ENDING_FUNCTIONS(ENDING_ENUM)
#undef ENDING_ENUM
      ending_count
};

constexpr const char* kEndingNames[] = {
#define ENDING_NAME(name) #name,
    ENDING_FUNCTIONS(ENDING_NAME)
#undef ENDING_NAME
};

// The C runtime's functions and those looked up at run time, typed here: the headers either
// redirect the C runtime's names or do not declare the others.
using malloc_t = void*(__cdecl*)(size_t);
using calloc_t = void*(__cdecl*)(size_t, size_t);
using realloc_t = void*(__cdecl*)(void*, size_t);
using strdup_t = char*(__cdecl*)(const char*);
using beginthreadex_t = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                            unsigned, unsigned*);
using read_t = int(__cdecl*)(int, void*, unsigned);
using close_t = int(__cdecl*)(int);
using fwrite_t = size_t(__cdecl*)(const void*, size_t, size_t, FILE*);
using fputs_t = int(__cdecl*)(const char*, FILE*);
using fputc_t = int(__cdecl*)(int, FILE*);
using vfprintf_t = int(__cdecl*)(FILE*, const char*, va_list);
using fflush_t = int(__cdecl*)(FILE*);
using setlocale_t = char*(__cdecl*)(int, const char*);
using exit_t = void(__cdecl*)(int);
using abort_t = void(__cdecl*)();
using SetThreadDescription_t = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using BCryptGenRandom_t = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
using OpenProcessToken_t = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetUserProfileDirectoryW_t = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
using GetTempPath2W_t = DWORD(WINAPI*)(DWORD, LPWSTR);
using WerSetFlags_t = HRESULT(WINAPI*)(DWORD);
using NtQueryObject_t = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
// The start of what NtQueryObject gives for ObjectTypeInformation: the type's name.
struct CountedName {
  USHORT length;  // in bytes
  USHORT capacity;
  const wchar_t* text;
};

constexpr std::size_t kRecord = 64;
constexpr std::size_t kNameBytes = 56;
constexpr std::size_t kTripBytes = 256;
constexpr std::size_t kFileBytes = kRecord * function_count + kTripBytes;

unsigned char* g_file = nullptr;  // the shared view of the counts file
std::atomic<bool> g_active{false};
int g_target = -1;
std::uint64_t g_call = 0;
std::uint32_t g_error = 0;
// The functions as they were before the table was rewritten, or as GetProcAddress found them.
std::atomic<void*> g_real[function_count];
void* g_real_ending[ending_count];
// The standard handles at start, to name them in the text of a failed call.
HANDLE g_std[3];
NtQueryObject_t g_query_object = nullptr;

template <typename Pointer>
Pointer real(int function) {
  return reinterpret_cast<Pointer>(g_real[function].load(std::memory_order_relaxed));
}

#define REAL(name) real<decltype(&::name)>(fn_##name)

std::atomic<std::uint64_t>* counter(int function) {
  return reinterpret_cast<std::atomic<std::uint64_t>*>(g_file + kRecord * function + kNameBytes);
}

// A text built in a fixed buffer, without allocating or calling the C runtime.
struct Text {
  char bytes[kTripBytes];
  std::size_t size = 0;

  void add(const char* text) {
    while (*text != '\0' && size + 1 < sizeof bytes) bytes[size++] = *text++;
  }
  void add_number(std::uint64_t value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && size + 1 < sizeof bytes) bytes[size++] = digits[--count];
  }
};

// What a handle is, when that is cheap to tell: a standard stream, a file with its path, a pipe,
// a console, or the kind of kernel object. The thread's last error is left as it was.
void describe_handle(Text& text, HANDLE handle) {
  const DWORD saved = ::GetLastError();
  static const char* const kStreams[] = {"stdin", "stdout", "stderr"};
  text.add(" handle=");
  for (int i = 0; i < 3; ++i) {
    if (handle == g_std[i] && handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      text.add(kStreams[i]);
      text.add(":");
    }
  }
  if (handle == GetCurrentProcess()) {
    text.add("this-process");
  } else if (handle == GetCurrentThread()) {
    text.add("this-thread");
  } else {
    switch (REAL(GetFileType)(handle)) {
      case FILE_TYPE_DISK: {
        text.add("file:");
        wchar_t path[200];
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path, 200, FILE_NAME_NORMALIZED);
        char narrow[200];
        if (length > 0 && length < 200) {
          const int got = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), narrow,
                                                sizeof narrow - 1, nullptr, nullptr);
          narrow[got > 0 ? got : 0] = '\0';
          text.add(narrow);
        }
        break;
      }
      case FILE_TYPE_PIPE: text.add("pipe"); break;
      case FILE_TYPE_CHAR: text.add("char"); break;
      default: {
        // The kind of kernel object: ObjectTypeInformation, a counted UTF-16 name first.
        alignas(8) unsigned char information[512];
        ULONG got = 0;
        const auto* name = reinterpret_cast<const CountedName*>(information);
        if (g_query_object != nullptr &&
            g_query_object(handle, 2, information, sizeof information, &got) >= 0 &&
            name->text != nullptr) {
          for (USHORT i = 0; i < name->length / 2 && i < 40; ++i) {
            const char c[2] = {static_cast<char>(name->text[i] < 128 ? name->text[i] : '?'), 0};
            text.add(c);
          }
        } else {
          text.add("unknown");
        }
      }
    }
  }
  ::SetLastError(saved);
}

// The text of the failed call: the function, the call, the error, and what it worked on.
void note_trip(int function, std::uint64_t call, HANDLE handle, int fd) {
  Text text;
  text.add(kNames[function]);
  text.add(" ");
  text.add_number(call);
  text.add(" ");
  text.add_number(g_error);
  if (handle != nullptr) describe_handle(text, handle);
  if (fd >= 0) {
    text.add(" fd=");
    text.add_number(static_cast<unsigned>(fd));
  }
  text.add("\n");
  std::memcpy(g_file + kRecord * function_count, text.bytes, text.size);
}

// Counts a call and says whether it is the one to fail.
bool trip(int function, HANDLE handle = nullptr, int fd = -1) {
  if (!g_active.load(std::memory_order_relaxed)) return false;
  const std::uint64_t call = counter(function)->fetch_add(1, std::memory_order_relaxed) + 1;
  if (function != g_target || call != g_call) return false;
  note_trip(function, call, handle, fd);
  return true;
}

// Fails with the error as the thread's last error.
#define FAIL_WITH(value)     \
  do {                       \
    ::SetLastError(g_error); \
    return value;            \
  } while (false)

// Fails with the error as errno.
#define FAIL_ERRNO(value)              \
  do {                                 \
    errno = static_cast<int>(g_error); \
    return value;                      \
  } while (false)

// ---- the wrappers ----

PVOID WINAPI wrap_AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (trip(fn_AddVectoredExceptionHandler)) FAIL_WITH(nullptr);
  return REAL(AddVectoredExceptionHandler)(first, handler);
}

BOOL WINAPI wrap_AssignProcessToJobObject(HANDLE job, HANDLE process) {
  if (trip(fn_AssignProcessToJobObject, job)) FAIL_WITH(FALSE);
  return REAL(AssignProcessToJobObject)(job, process);
}

BOOL WINAPI wrap_CloseHandle(HANDLE handle) {
  const bool failing = trip(fn_CloseHandle, handle);
  const BOOL result = REAL(CloseHandle)(handle);
  if (failing) FAIL_WITH(FALSE);
  return result;
}

BOOL WINAPI wrap_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  if (trip(fn_CreateDirectoryW)) FAIL_WITH(FALSE);
  return REAL(CreateDirectoryW)(path, security);
}

HANDLE WINAPI wrap_CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                                LPCSTR name) {
  if (trip(fn_CreateEventA)) FAIL_WITH(nullptr);
  return REAL(CreateEventA)(security, manual, initial, name);
}

HANDLE WINAPI wrap_CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                                LPCWSTR name) {
  if (trip(fn_CreateEventW)) FAIL_WITH(nullptr);
  return REAL(CreateEventW)(security, manual, initial, name);
}

HANDLE WINAPI wrap_CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                      DWORD high, DWORD low, LPCWSTR name) {
  if (trip(fn_CreateFileMappingW, file)) FAIL_WITH(nullptr);
  return REAL(CreateFileMappingW)(file, security, protect, high, low, name);
}

HANDLE WINAPI wrap_CreateFileW(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
  if (trip(fn_CreateFileW)) FAIL_WITH(INVALID_HANDLE_VALUE);
  return REAL(CreateFileW)(path, access, share, security, disposition, flags, model);
}

HANDLE WINAPI wrap_CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  if (trip(fn_CreateJobObjectW)) FAIL_WITH(nullptr);
  return REAL(CreateJobObjectW)(security, name);
}

BOOL WINAPI wrap_CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security,
                            DWORD size) {
  if (trip(fn_CreatePipe)) FAIL_WITH(FALSE);
  return REAL(CreatePipe)(read_end, write_end, security, size);
}

BOOL WINAPI wrap_CreateProcessW(LPCWSTR application, LPWSTR command_line,
                                LPSECURITY_ATTRIBUTES process_security,
                                LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION information) {
  if (trip(fn_CreateProcessW)) FAIL_WITH(FALSE);
  return REAL(CreateProcessW)(application, command_line, process_security, thread_security, inherit,
                              flags, environment, directory, startup, information);
}

HANDLE WINAPI wrap_CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                    LPCSTR name) {
  if (trip(fn_CreateSemaphoreA)) FAIL_WITH(nullptr);
  return REAL(CreateSemaphoreA)(security, initial, maximum, name);
}

HANDLE WINAPI wrap_CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                LPDWORD id) {
  if (trip(fn_CreateThread)) FAIL_WITH(nullptr);
  return REAL(CreateThread)(security, stack, start, parameter, flags, id);
}

BOOL WINAPI wrap_DeleteFileW(LPCWSTR path) {
  if (trip(fn_DeleteFileW)) FAIL_WITH(FALSE);
  return REAL(DeleteFileW)(path);
}

BOOL WINAPI wrap_DuplicateHandle(HANDLE from_process, HANDLE handle, HANDLE to_process,
                                 LPHANDLE duplicate, DWORD access, BOOL inherit, DWORD options) {
  if (trip(fn_DuplicateHandle, handle)) FAIL_WITH(FALSE);
  return REAL(DuplicateHandle)(from_process, handle, to_process, duplicate, access, inherit,
                               options);
}

BOOL WINAPI wrap_FindClose(HANDLE search) {
  const bool failing = trip(fn_FindClose);
  const BOOL result = REAL(FindClose)(search);
  if (failing) FAIL_WITH(FALSE);
  return result;
}

HANDLE WINAPI wrap_FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
  if (trip(fn_FindFirstFileExW)) FAIL_WITH(INVALID_HANDLE_VALUE);
  return REAL(FindFirstFileExW)(pattern, level, found, search, filter, flags);
}

BOOL WINAPI wrap_FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) {
  if (trip(fn_FindNextFileW)) FAIL_WITH(FALSE);
  return REAL(FindNextFileW)(search, found);
}

DWORD WINAPI wrap_FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                 LPSTR buffer, DWORD size, va_list* arguments) {
  if (trip(fn_FormatMessageA)) FAIL_WITH(0);
  return REAL(FormatMessageA)(flags, source, id, language, buffer, size, arguments);
}

DWORD WINAPI wrap_FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                 LPWSTR buffer, DWORD size, va_list* arguments) {
  if (trip(fn_FormatMessageW)) FAIL_WITH(0);
  return REAL(FormatMessageW)(flags, source, id, language, buffer, size, arguments);
}

UINT WINAPI wrap_GetConsoleCP() {
  if (trip(fn_GetConsoleCP)) FAIL_WITH(0);
  return REAL(GetConsoleCP)();
}

BOOL WINAPI wrap_GetConsoleMode(HANDLE console, LPDWORD mode) {
  if (trip(fn_GetConsoleMode, console)) FAIL_WITH(FALSE);
  return REAL(GetConsoleMode)(console, mode);
}

BOOL WINAPI wrap_GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (trip(fn_GetConsoleScreenBufferInfo, console)) FAIL_WITH(FALSE);
  return REAL(GetConsoleScreenBufferInfo)(console, info);
}

LPWCH WINAPI wrap_GetEnvironmentStringsW() {
  if (trip(fn_GetEnvironmentStringsW)) FAIL_WITH(nullptr);
  return REAL(GetEnvironmentStringsW)();
}

BOOL WINAPI wrap_GetExitCodeProcess(HANDLE process, LPDWORD code) {
  if (trip(fn_GetExitCodeProcess, process)) FAIL_WITH(FALSE);
  return REAL(GetExitCodeProcess)(process, code);
}

DWORD WINAPI wrap_GetFileAttributesW(LPCWSTR path) {
  if (trip(fn_GetFileAttributesW)) FAIL_WITH(INVALID_FILE_ATTRIBUTES);
  return REAL(GetFileAttributesW)(path);
}

BOOL WINAPI wrap_GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (trip(fn_GetFileInformationByHandle, file)) FAIL_WITH(FALSE);
  return REAL(GetFileInformationByHandle)(file, info);
}

BOOL WINAPI wrap_GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              LPVOID info, DWORD size) {
  if (trip(fn_GetFileInformationByHandleEx, file)) FAIL_WITH(FALSE);
  return REAL(GetFileInformationByHandleEx)(file, kind, info, size);
}

BOOL WINAPI wrap_GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  if (trip(fn_GetFileSizeEx, file)) FAIL_WITH(FALSE);
  return REAL(GetFileSizeEx)(file, size);
}

DWORD WINAPI wrap_GetFileType(HANDLE file) {
  if (trip(fn_GetFileType, file)) FAIL_WITH(FILE_TYPE_UNKNOWN);
  return REAL(GetFileType)(file);
}

DWORD WINAPI wrap_GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (trip(fn_GetFullPathNameW)) FAIL_WITH(0);
  return REAL(GetFullPathNameW)(path, size, buffer, file_part);
}

BOOL WINAPI wrap_GetHandleInformation(HANDLE handle, LPDWORD flags) {
  if (trip(fn_GetHandleInformation, handle)) FAIL_WITH(FALSE);
  return REAL(GetHandleInformation)(handle, flags);
}

DWORD WINAPI wrap_GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  if (trip(fn_GetModuleFileNameW)) FAIL_WITH(0);
  return REAL(GetModuleFileNameW)(module, buffer, size);
}

HMODULE WINAPI wrap_GetModuleHandleA(LPCSTR name) {
  if (trip(fn_GetModuleHandleA)) FAIL_WITH(nullptr);
  return REAL(GetModuleHandleA)(name);
}

HMODULE WINAPI wrap_GetModuleHandleW(LPCWSTR name) {
  if (trip(fn_GetModuleHandleW)) FAIL_WITH(nullptr);
  return REAL(GetModuleHandleW)(name);
}

FARPROC WINAPI wrap_GetProcAddress(HMODULE module, LPCSTR name);

BOOL WINAPI wrap_GetProcessAffinityMask(HANDLE process, PDWORD_PTR mask, PDWORD_PTR system) {
  if (trip(fn_GetProcessAffinityMask, process)) FAIL_WITH(FALSE);
  return REAL(GetProcessAffinityMask)(process, mask, system);
}

DWORD WINAPI wrap_GetProcessId(HANDLE process) {
  if (trip(fn_GetProcessId, process)) FAIL_WITH(0);
  return REAL(GetProcessId)(process);
}

BOOL WINAPI wrap_GetProcessTimes(HANDLE process, LPFILETIME created, LPFILETIME ended,
                                 LPFILETIME kernel, LPFILETIME user) {
  if (trip(fn_GetProcessTimes, process)) FAIL_WITH(FALSE);
  return REAL(GetProcessTimes)(process, created, ended, kernel, user);
}

HANDLE WINAPI wrap_GetStdHandle(DWORD which) {
  if (trip(fn_GetStdHandle)) FAIL_WITH(INVALID_HANDLE_VALUE);
  return REAL(GetStdHandle)(which);
}

DWORD WINAPI wrap_GetTempPathW(DWORD size, LPWSTR buffer) {
  if (trip(fn_GetTempPathW)) FAIL_WITH(0);
  return REAL(GetTempPathW)(size, buffer);
}

BOOL WINAPI wrap_GetThreadContext(HANDLE thread, LPCONTEXT context) {
  if (trip(fn_GetThreadContext, thread)) FAIL_WITH(FALSE);
  return REAL(GetThreadContext)(thread, context);
}

int WINAPI wrap_GetThreadPriority(HANDLE thread) {
  if (trip(fn_GetThreadPriority, thread)) FAIL_WITH(THREAD_PRIORITY_ERROR_RETURN);
  return REAL(GetThreadPriority)(thread);
}

BOOL WINAPI wrap_GetThreadTimes(HANDLE thread, LPFILETIME created, LPFILETIME ended,
                                LPFILETIME kernel, LPFILETIME user) {
  if (trip(fn_GetThreadTimes, thread)) FAIL_WITH(FALSE);
  return REAL(GetThreadTimes)(thread, created, ended, kernel, user);
}

HMODULE WINAPI wrap_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  if (trip(fn_LoadLibraryExW)) FAIL_WITH(nullptr);
  return REAL(LoadLibraryExW)(name, file, flags);
}

HMODULE WINAPI wrap_LoadLibraryW(LPCWSTR name) {
  if (trip(fn_LoadLibraryW)) FAIL_WITH(nullptr);
  return REAL(LoadLibraryW)(name);
}

LPVOID WINAPI wrap_MapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T size) {
  if (trip(fn_MapViewOfFile, mapping)) FAIL_WITH(nullptr);
  return REAL(MapViewOfFile)(mapping, access, high, low, size);
}

HANDLE WINAPI wrap_OpenProcess(DWORD access, BOOL inherit, DWORD id) {
  if (trip(fn_OpenProcess)) FAIL_WITH(nullptr);
  return REAL(OpenProcess)(access, inherit, id);
}

BOOL WINAPI wrap_QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID info,
                                           DWORD size, LPDWORD returned) {
  if (trip(fn_QueryInformationJobObject, job)) FAIL_WITH(FALSE);
  return REAL(QueryInformationJobObject)(job, kind, info, size, returned);
}

BOOL WINAPI wrap_ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD count,
                          LPOVERLAPPED overlapped) {
  if (trip(fn_ReadFile, file)) {
    if (count != nullptr) *count = 0;
    FAIL_WITH(FALSE);
  }
  return REAL(ReadFile)(file, buffer, size, count, overlapped);
}

BOOL WINAPI wrap_RemoveDirectoryW(LPCWSTR path) {
  if (trip(fn_RemoveDirectoryW)) FAIL_WITH(FALSE);
  return REAL(RemoveDirectoryW)(path);
}

BOOL WINAPI wrap_InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                                   DWORD flags, PSIZE_T size) {
  if (trip(fn_InitializeProcThreadAttributeList)) FAIL_WITH(FALSE);
  return REAL(InitializeProcThreadAttributeList)(list, count, flags, size);
}

BOOL WINAPI wrap_ReleaseSemaphore(HANDLE semaphore, LONG count, LPLONG previous) {
  if (trip(fn_ReleaseSemaphore, semaphore)) FAIL_WITH(FALSE);
  return REAL(ReleaseSemaphore)(semaphore, count, previous);
}

BOOL WINAPI wrap_SetEvent(HANDLE event) {
  if (trip(fn_SetEvent, event)) FAIL_WITH(FALSE);
  return REAL(SetEvent)(event);
}

BOOL WINAPI wrap_UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                           DWORD_PTR attribute, PVOID value, SIZE_T size,
                                           PVOID previous, PSIZE_T returned) {
  if (trip(fn_UpdateProcThreadAttribute)) FAIL_WITH(FALSE);
  return REAL(UpdateProcThreadAttribute)(list, flags, attribute, value, size, previous, returned);
}

DWORD WINAPI wrap_ResumeThread(HANDLE thread) {
  if (trip(fn_ResumeThread, thread)) FAIL_WITH(static_cast<DWORD>(-1));
  return REAL(ResumeThread)(thread);
}

BOOL WINAPI wrap_SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (trip(fn_SetConsoleCtrlHandler)) FAIL_WITH(FALSE);
  return REAL(SetConsoleCtrlHandler)(handler, add);
}

BOOL WINAPI wrap_SetConsoleTextAttribute(HANDLE console, WORD attributes) {
  if (trip(fn_SetConsoleTextAttribute, console)) FAIL_WITH(FALSE);
  return REAL(SetConsoleTextAttribute)(console, attributes);
}

BOOL WINAPI wrap_SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (trip(fn_SetEnvironmentVariableW)) FAIL_WITH(FALSE);
  return REAL(SetEnvironmentVariableW)(name, value);
}

BOOL WINAPI wrap_SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (trip(fn_SetFileAttributesW)) FAIL_WITH(FALSE);
  return REAL(SetFileAttributesW)(path, attributes);
}

BOOL WINAPI wrap_SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  if (trip(fn_SetHandleInformation, handle)) FAIL_WITH(FALSE);
  return REAL(SetHandleInformation)(handle, mask, flags);
}

BOOL WINAPI wrap_SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID info,
                                         DWORD size) {
  if (trip(fn_SetInformationJobObject, job)) FAIL_WITH(FALSE);
  return REAL(SetInformationJobObject)(job, kind, info, size);
}

BOOL WINAPI wrap_SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
  if (trip(fn_SetProcessAffinityMask, process)) FAIL_WITH(FALSE);
  return REAL(SetProcessAffinityMask)(process, mask);
}

BOOL WINAPI wrap_SetThreadContext(HANDLE thread, const CONTEXT* context) {
  if (trip(fn_SetThreadContext, thread)) FAIL_WITH(FALSE);
  return REAL(SetThreadContext)(thread, context);
}

BOOL WINAPI wrap_SetThreadPriority(HANDLE thread, int priority) {
  if (trip(fn_SetThreadPriority, thread)) FAIL_WITH(FALSE);
  return REAL(SetThreadPriority)(thread, priority);
}

BOOL WINAPI wrap_SetThreadStackGuarantee(PULONG size) {
  if (trip(fn_SetThreadStackGuarantee)) FAIL_WITH(FALSE);
  return REAL(SetThreadStackGuarantee)(size);
}

DWORD WINAPI wrap_SuspendThread(HANDLE thread) {
  if (trip(fn_SuspendThread, thread)) FAIL_WITH(static_cast<DWORD>(-1));
  return REAL(SuspendThread)(thread);
}

BOOL WINAPI wrap_TerminateJobObject(HANDLE job, UINT code) {
  if (trip(fn_TerminateJobObject, job)) FAIL_WITH(FALSE);
  return REAL(TerminateJobObject)(job, code);
}

BOOL WINAPI wrap_TerminateProcess(HANDLE process, UINT code) {
  if (process == GetCurrentProcess() || REAL(GetProcessId)(process) == ::GetCurrentProcessId()) {
    g_active.store(false);
  } else if (trip(fn_TerminateProcess, process)) {
    FAIL_WITH(FALSE);
  }
  return REAL(TerminateProcess)(process, code);
}

BOOL WINAPI wrap_TerminateThread(HANDLE thread, DWORD code) {
  if (trip(fn_TerminateThread, thread)) FAIL_WITH(FALSE);
  return REAL(TerminateThread)(thread, code);
}

DWORD WINAPI wrap_TlsAlloc() {
  if (trip(fn_TlsAlloc)) FAIL_WITH(TLS_OUT_OF_INDEXES);
  return REAL(TlsAlloc)();
}

// Only a slot past the first 64 has storage that the system allocates on a thread's first use of
// it; setting one of the first 64 cannot fail, and is passed through uncounted.
BOOL WINAPI wrap_TlsSetValue(DWORD slot, LPVOID value) {
  if (slot >= TLS_MINIMUM_AVAILABLE && trip(fn_TlsSetValue)) FAIL_WITH(FALSE);
  return REAL(TlsSetValue)(slot, value);
}

LPVOID WINAPI wrap_VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  if (trip(fn_VirtualAlloc)) FAIL_WITH(nullptr);
  return REAL(VirtualAlloc)(address, size, type, protect);
}

BOOL WINAPI wrap_VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD old) {
  if (trip(fn_VirtualProtect)) FAIL_WITH(FALSE);
  return REAL(VirtualProtect)(address, size, protect, old);
}

DWORD WINAPI wrap_WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                         DWORD milliseconds) {
  if (trip(fn_WaitForMultipleObjects)) FAIL_WITH(WAIT_FAILED);
  return REAL(WaitForMultipleObjects)(count, handles, all, milliseconds);
}

DWORD WINAPI wrap_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (trip(fn_WaitForSingleObject, handle)) FAIL_WITH(WAIT_FAILED);
  return REAL(WaitForSingleObject)(handle, milliseconds);
}

BOOL WINAPI wrap_WriteConsoleW(HANDLE console, const VOID* text, DWORD size, LPDWORD count,
                               LPVOID reserved) {
  if (trip(fn_WriteConsoleW, console)) FAIL_WITH(FALSE);
  return REAL(WriteConsoleW)(console, text, size, count, reserved);
}

BOOL WINAPI wrap_WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD count,
                           LPOVERLAPPED overlapped) {
  if (trip(fn_WriteFile, file)) {
    if (count != nullptr) *count = 0;
    FAIL_WITH(FALSE);
  }
  return REAL(WriteFile)(file, buffer, size, count, overlapped);
}

void* __cdecl wrap_malloc(size_t size) {
  if (trip(fn_malloc)) FAIL_ERRNO(nullptr);
  return real<malloc_t>(fn_malloc)(size);
}

void* __cdecl wrap_calloc(size_t count, size_t size) {
  if (trip(fn_calloc)) FAIL_ERRNO(nullptr);
  return real<calloc_t>(fn_calloc)(count, size);
}

void* __cdecl wrap_realloc(void* block, size_t size) {
  if (trip(fn_realloc)) FAIL_ERRNO(nullptr);
  return real<realloc_t>(fn_realloc)(block, size);
}

char* __cdecl wrap__strdup(const char* text) {
  if (trip(fn__strdup)) FAIL_ERRNO(nullptr);
  return real<strdup_t>(fn__strdup)(text);
}

uintptr_t __cdecl wrap__beginthreadex(void* security, unsigned stack,
                                      unsigned(__stdcall* start)(void*), void* argument,
                                      unsigned flags, unsigned* id) {
  if (trip(fn__beginthreadex)) FAIL_ERRNO(0);
  return real<beginthreadex_t>(fn__beginthreadex)(security, stack, start, argument, flags, id);
}

int __cdecl wrap__read(int fd, void* buffer, unsigned size) {
  if (trip(fn__read, nullptr, fd)) FAIL_ERRNO(-1);
  return real<read_t>(fn__read)(fd, buffer, size);
}

int __cdecl wrap__close(int fd) {
  const bool failing = trip(fn__close, nullptr, fd);
  const int result = real<close_t>(fn__close)(fd);
  if (failing) FAIL_ERRNO(-1);
  return result;
}

size_t __cdecl wrap_fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
  if (trip(fn_fwrite)) FAIL_ERRNO(0);
  return real<fwrite_t>(fn_fwrite)(buffer, size, count, file);
}

int __cdecl wrap_fputs(const char* text, FILE* file) {
  if (trip(fn_fputs)) FAIL_ERRNO(EOF);
  return real<fputs_t>(fn_fputs)(text, file);
}

int __cdecl wrap_fputc(int c, FILE* file) {
  if (trip(fn_fputc)) FAIL_ERRNO(EOF);
  return real<fputc_t>(fn_fputc)(c, file);
}

int __cdecl wrap_vfprintf(FILE* file, const char* format, va_list arguments) {
  if (trip(fn_vfprintf)) FAIL_ERRNO(-1);
  return real<vfprintf_t>(fn_vfprintf)(file, format, arguments);
}

int __cdecl wrap_fprintf(FILE* file, const char* format, ...) {
  if (trip(fn_fprintf)) FAIL_ERRNO(-1);
  va_list arguments;
  va_start(arguments, format);
  const int result = real<vfprintf_t>(fn_vfprintf)(file, format, arguments);
  va_end(arguments);
  return result;
}

int __cdecl wrap_fflush(FILE* file) {
  if (trip(fn_fflush)) FAIL_ERRNO(EOF);
  return real<fflush_t>(fn_fflush)(file);
}

char* __cdecl wrap_setlocale(int category, const char* locale) {
  if (trip(fn_setlocale)) FAIL_ERRNO(nullptr);
  return real<setlocale_t>(fn_setlocale)(category, locale);
}

HRESULT WINAPI wrap_SetThreadDescription(HANDLE thread, PCWSTR description) {
  if (trip(fn_SetThreadDescription, thread)) return static_cast<HRESULT>(g_error);
  return real<SetThreadDescription_t>(fn_SetThreadDescription)(thread, description);
}

LONG WINAPI wrap_BCryptGenRandom(void* algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
  if (trip(fn_BCryptGenRandom)) return static_cast<LONG>(g_error);
  return real<BCryptGenRandom_t>(fn_BCryptGenRandom)(algorithm, buffer, size, flags);
}

BOOL WINAPI wrap_OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (trip(fn_OpenProcessToken, process)) FAIL_WITH(FALSE);
  return real<OpenProcessToken_t>(fn_OpenProcessToken)(process, access, token);
}

BOOL WINAPI wrap_GetUserProfileDirectoryW(HANDLE token, LPWSTR buffer, LPDWORD size) {
  if (trip(fn_GetUserProfileDirectoryW)) FAIL_WITH(FALSE);
  return real<GetUserProfileDirectoryW_t>(fn_GetUserProfileDirectoryW)(token, buffer, size);
}

DWORD WINAPI wrap_GetTempPath2W(DWORD size, LPWSTR buffer) {
  if (trip(fn_GetTempPath2W)) FAIL_WITH(0);
  return real<GetTempPath2W_t>(fn_GetTempPath2W)(size, buffer);
}

HRESULT WINAPI wrap_WerSetFlags(DWORD flags) {
  if (trip(fn_WerSetFlags)) return static_cast<HRESULT>(g_error);
  return real<WerSetFlags_t>(fn_WerSetFlags)(flags);
}

// The ending functions: nothing after them is counted.
void WINAPI wrap_ExitProcess(UINT code) {
  g_active.store(false);
  reinterpret_cast<decltype(&::ExitProcess)>(g_real_ending[end_ExitProcess])(code);
}

void __cdecl wrap_exit(int code) {
  g_active.store(false);
  reinterpret_cast<exit_t>(g_real_ending[end_exit])(code);
  __builtin_unreachable();
}

void __cdecl wrap_abort() {
  g_active.store(false);
  reinterpret_cast<abort_t>(g_real_ending[end_abort])();
  __builtin_unreachable();
}

void* const kWrappers[] = {
#define FAULT_WRAPPER(name) reinterpret_cast<void*>(&wrap_##name),
    FAULT_FUNCTIONS(FAULT_WRAPPER)
#undef FAULT_WRAPPER
};

void* const kEndingWrappers[] = {
#define ENDING_WRAPPER(name) reinterpret_cast<void*>(&wrap_##name),
    ENDING_FUNCTIONS(ENDING_WRAPPER)
#undef ENDING_WRAPPER
};

int function_named(const char* name) {
  for (int i = 0; i < function_count; ++i) {
    if (std::strcmp(kNames[i], name) == 0) return i;
  }
  return -1;
}

// A function looked up at run time under a name of the table is counted and failed as if it
// were imported; it reaches its wrapper whichever DLL it was looked up in.
FARPROC WINAPI wrap_GetProcAddress(HMODULE module, LPCSTR name) {
  if (trip(fn_GetProcAddress)) FAIL_WITH(nullptr);
  const FARPROC found = REAL(GetProcAddress)(module, name);
  // A name below 64 Ki is an ordinal.
  if (found == nullptr || reinterpret_cast<std::uintptr_t>(name) < 0x10000) return found;
  const int function = function_named(name);
  if (function < 0) return found;
  void* expected = nullptr;
  void* const address = reinterpret_cast<void*>(found);
  if (!g_real[function].compare_exchange_strong(expected, address) && expected != address) {
    return found;  // another function of the name, in another DLL: left alone
  }
  return reinterpret_cast<FARPROC>(kWrappers[function]);
}

// ---- start-up ----

[[noreturn]] void refuse(const char* why) {
  DWORD written = 0;
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  const char prefix[] = "fault_injection: ";
  ::WriteFile(err, prefix, sizeof prefix - 1, &written, nullptr);
  ::WriteFile(err, why, static_cast<DWORD>(std::strlen(why)), &written, nullptr);
  ::WriteFile(err, "\n", 1, &written, nullptr);
  ::ExitProcess(125);
}

// The value of a variable, which is then removed; false when it is not set.
bool take_variable(const wchar_t* name, wchar_t* value, DWORD size) {
  const DWORD length = ::GetEnvironmentVariableW(name, value, size);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (length >= size) refuse("a FAULT_INJECT_ variable is too long");
  ::SetEnvironmentVariableW(name, nullptr);
  return true;
}

// A whole number, decimal or 0x hexadecimal; false for anything else.
bool parse_number(const wchar_t* text, std::uint64_t& value) {
  unsigned base = 10;
  if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text += 2;
  }
  if (*text == L'\0') return false;
  value = 0;
  for (; *text != L'\0'; ++text) {
    unsigned digit;
    if (*text >= L'0' && *text <= L'9') {
      digit = static_cast<unsigned>(*text - L'0');
    } else if (base == 16 && (*text | 0x20) >= L'a' && (*text | 0x20) <= L'f') {
      digit = static_cast<unsigned>((*text | 0x20) - L'a' + 10);
    } else {
      return false;
    }
    if (value > (UINT64_MAX - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

// The import descriptors of the executable: every entry whose hint/name record names a function
// of the tables gets that function's wrapper, and the address it held is kept as the real one.
void rewrite_imports() {
  auto* const image = reinterpret_cast<unsigned char*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) refuse("the program has no import table");
  for (auto* descriptor =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (descriptor->OriginalFirstThunk == 0) continue;  // no names to match by
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(image + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData)->Name);
      void* wrapper = nullptr;
      void** real_slot = nullptr;
      const int function = function_named(name);
      if (function >= 0) {
        wrapper = kWrappers[function];
      } else {
        for (int i = 0; i < ending_count; ++i) {
          if (std::strcmp(kEndingNames[i], name) == 0) {
            wrapper = kEndingWrappers[i];
            real_slot = &g_real_ending[i];
          }
        }
      }
      if (wrapper == nullptr) continue;
      void* const address = reinterpret_cast<void*>(slots->u1.Function);
      if (function >= 0) {
        void* expected = nullptr;
        g_real[function].compare_exchange_strong(expected, address);
      } else if (*real_slot == nullptr) {
        *real_slot = address;
      }
      DWORD old = 0;
      if (!::VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old))
        refuse("the import address table cannot be made writable");
      slots->u1.Function = reinterpret_cast<ULONGLONG>(wrapper);
      ::VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
    }
  }
  ::FlushInstructionCache(::GetCurrentProcess(), nullptr, 0);
  for (int i = 0; i < ending_count; ++i) {
    if (g_real_ending[i] == nullptr) refuse("the program does not import an ending function");
  }
}

// Before the program's static objects are made (priority 101 comes first), so that their calls
// are counted and the hooks never see the variables.
__attribute__((constructor(101))) void start() {
  static wchar_t counts[1024], function[128], call[32], error[32], temp[1024];
  const bool has_counts = take_variable(L"FAULT_INJECT_COUNTS", counts, 1024);
  const bool has_function = take_variable(L"FAULT_INJECT_FUNCTION", function, 128);
  const bool has_call = take_variable(L"FAULT_INJECT_CALL", call, 32);
  const bool has_error = take_variable(L"FAULT_INJECT_ERROR", error, 32);
  const bool has_temp = take_variable(L"FAULT_INJECT_TEMP", temp, 1024);
  if (has_temp) {
    const DWORD attributes = ::GetFileAttributesW(temp);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      refuse("FAULT_INJECT_TEMP must name a directory");
    ::SetEnvironmentVariableW(L"TMP", temp);
    ::SetEnvironmentVariableW(L"TEMP", temp);
  }
  if (!has_counts && !has_function && !has_call && !has_error) return;
  if (!has_counts) refuse("FAULT_INJECT_COUNTS must name the counts file");
  if (has_function) {
    char narrow[128];
    int i = 0;
    for (; function[i] != L'\0' && i < 127; ++i)
      narrow[i] = static_cast<char>(function[i] < 128 ? function[i] : '?');
    narrow[i] = '\0';
    g_target = function_named(narrow);
    if (g_target < 0) refuse("FAULT_INJECT_FUNCTION names no function of the harness");
    std::uint64_t value = 0;
    if (!has_call || !parse_number(call, value) || value == 0)
      refuse("FAULT_INJECT_CALL must be a call number from 1");
    g_call = value;
    if (!has_error || !parse_number(error, value) || value > UINT32_MAX)
      refuse("FAULT_INJECT_ERROR must be an error number");
    g_error = static_cast<std::uint32_t>(value);
  } else if (has_call || has_error) {
    refuse("FAULT_INJECT_CALL and FAULT_INJECT_ERROR need FAULT_INJECT_FUNCTION");
  }

  const HANDLE file = ::CreateFileW(counts, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) refuse("FAULT_INJECT_COUNTS must name a writable file");
  const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(kFileBytes), nullptr);
  if (mapping != nullptr) {
    g_file =
        static_cast<unsigned char*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kFileBytes));
    ::CloseHandle(mapping);
  }
  ::CloseHandle(file);
  if (g_file == nullptr) refuse("the counts file cannot be mapped");
  for (int i = 0; i < function_count; ++i) {
    std::strncpy(reinterpret_cast<char*>(g_file + kRecord * i), kNames[i], kNameBytes - 1);
  }

  for (int i = 0; i < 3; ++i) {
    g_std[i] = ::GetStdHandle(i == 0   ? STD_INPUT_HANDLE
                              : i == 1 ? STD_OUTPUT_HANDLE
                                       : STD_ERROR_HANDLE);
  }
  if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    g_query_object = reinterpret_cast<NtQueryObject_t>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")));
  }
  rewrite_imports();
  g_active.store(true);
}

}  // namespace
