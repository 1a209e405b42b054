#include <windows.h>

#include <bcrypt.h>  // BCryptGenRandom's type, loaded when first needed
#include <fcntl.h>   // _O_BINARY
#include <io.h>      // _setmode

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>  // _set_error_mode
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/os_string.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/system_library_win32.h"
#include "platform/verbatim_path_win32.h"
#include "text/utf8.h"

namespace platform {
namespace {

// A path as the file functions take it: as it is while it is short enough for every one of them
// (CreateDirectoryW allows 12 characters less than MAX_PATH), else in the verbatim form.
std::wstring system_path(const std::filesystem::path& path) {
  if (path.native().size() < MAX_PATH - 12) return path.native();
  return verbatim_path(path);
}

// The standard streams write through WriteFile, or WriteConsoleW for a console. The lock keeps
// concurrent writes whole; `pending` holds the start of a UTF-8 sequence that a console write
// could not convert yet because its end comes with the next write.
struct StandardStream {
  DWORD id;
  const char* context;
  Mutex mutex;
  std::string pending;
};

StandardStream& standard_output() {
  static StandardStream stream{STD_OUTPUT_HANDLE, "writing to standard output", {}, {}};
  return stream;
}

StandardStream& standard_error() {
  static StandardStream stream{STD_ERROR_HANDLE, "writing to standard error", {}, {}};
  return stream;
}

// Made before main: the first use of a function-local static on a check thread may need the
// thread runtime, which ends the process when that fails.
[[maybe_unused]] StandardStream& g_standard_output_made = standard_output();
[[maybe_unused]] StandardStream& g_standard_error_made = standard_error();

void write_bytes(HANDLE handle, std::string_view bytes, const char* context) {
  while (!bytes.empty()) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), wanted, &count, nullptr)) throw last_error(context);
    // A pipe that someone put in no-wait mode takes nothing while it is full: wait a moment
    // rather than spin.
    if (count == 0) ::Sleep(1);
    bytes.remove_prefix(count);
  }
}

void write_console(HANDLE handle, StandardStream& stream, std::string_view bytes) {
  std::string text = std::move(stream.pending);
  stream.pending.clear();
  text.append(bytes);
  std::size_t complete = text::complete_utf8_prefix(text);
  stream.pending.assign(text, complete);
  text.resize(complete);

  std::wstring wide = to_os(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t chunk = std::min<std::size_t>(rest.size(), 8192);
    // Never split a surrogate pair between two calls.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD count = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &count, nullptr))
      throw last_error(stream.context);
    if (count == 0) throw IoError(ERROR_WRITE_FAULT, stream.context);
    rest.remove_prefix(count);
  }
}

// The stream's handle now: a program may have been started without one.
HANDLE standard_handle(const StandardStream& stream) {
  HANDLE handle = ::GetStdHandle(stream.id);
  if (handle == INVALID_HANDLE_VALUE) throw last_error(stream.context);
  if (handle == nullptr) throw IoError(ERROR_INVALID_HANDLE, stream.context);
  return handle;
}

void write_standard(StandardStream& stream, std::string_view bytes) {
  std::lock_guard<Mutex> lock(stream.mutex);
  HANDLE handle = standard_handle(stream);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    write_console(handle, stream, bytes);
    return;
  }
  if (!stream.pending.empty()) {
    std::string pending = std::move(stream.pending);
    stream.pending.clear();
    write_bytes(handle, pending, stream.context);
  }
  write_bytes(handle, bytes, stream.context);
}

using GetTempPath2W_t = DWORD(WINAPI*)(DWORD, LPWSTR);
using WerSetFlags_t = HRESULT(WINAPI*)(DWORD);

// GetTempPath2W (newer systems) gives a private directory to processes running as SYSTEM.
constinit LazySystemFunction<GetTempPath2W_t> g_get_temp_path2(L"kernel32.dll", "GetTempPath2W");
constinit LazySystemFunction<decltype(&::BCryptGenRandom)> g_gen_random(L"bcrypt.dll",
                                                                        "BCryptGenRandom");
// ntdll.dll is in every process.
using RtlNtStatusToDosError_t = ULONG(WINAPI*)(NTSTATUS);
constinit LazySystemFunction<RtlNtStatusToDosError_t> g_status_to_error(L"ntdll.dll",
                                                                        "RtlNtStatusToDosError");

template <typename Function>
Function kernel32_function(const char* name) {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

}  // namespace

std::wstring verbatim_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\")) return native;
  DWORD size = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (size == 0) return native;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(native.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return native;
  full.resize(size);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void* system_library_function(const wchar_t* library, const char* name) noexcept {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // Each load counts once more against the DLL, which is never unloaded anyway: callers keep
  // the address for good.
  return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

void init_process() {
  // Bytes go out as they are: no carriage return before a line feed.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  // No dialog box for a crash, a missing drive or a failed assertion; children inherit the mode.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _set_error_mode(_OUT_TO_STDERR);
  constexpr DWORD kWerFaultReportingNoUi = 0x20;
  if (auto wer_set_flags = kernel32_function<WerSetFlags_t>("WerSetFlags"))
    wer_set_flags(kWerFaultReportingNoUi);
}

std::vector<OsString> process_arguments(int, char**) {
  // Split here by CommandLineToArgvW's rules rather than by that function: it lives in shell32,
  // whose loading costs every program a noticeable part of its start-up.
  std::vector<OsString> arguments = split_windows_command_line(::GetCommandLineW());
  if (arguments.size() == 1 && arguments.front().empty())
    arguments.front() = executable_path().native();
  return arguments;
}

void write_stdout(std::string_view bytes) { write_standard(standard_output(), bytes); }

void write_stderr(std::string_view bytes) { write_standard(standard_error(), bytes); }

void flush_stdout() {
  StandardStream& stream = standard_output();
  std::lock_guard<Mutex> lock(stream.mutex);
  if (stream.pending.empty()) return;
  std::string pending = std::move(stream.pending);
  stream.pending.clear();
  HANDLE handle = standard_handle(stream);
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) {
    write_bytes(handle, pending, stream.context);
    return;
  }
  // A sequence whose end never came: the console shows the replacement character.
  const std::wstring wide = L"\uFFFD";
  DWORD count = 0;
  if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &count, nullptr))
    throw last_error(stream.context);
}

std::filesystem::path executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw last_error("finding the running executable");
    // A full buffer means the name was cut short.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

void exit_process(int status) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(status));
}

std::filesystem::path temp_dir() {
  GetTempPath2W_t get_temp_path = g_get_temp_path2.get();
  if (get_temp_path == nullptr) get_temp_path = &::GetTempPathW;
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    DWORD length = get_temp_path(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) throw last_error("finding the temporary directory");
    if (length < path.size()) {
      // Without the trailing separator the system puts there, as other directory paths are,
      // unless it is a drive's root.
      path.resize(length);
      if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
      return path;
    }
    path.resize(length + 1);
  }
}

void create_new_dir(const std::filesystem::path& path) {
  if (!::CreateDirectoryW(system_path(path).c_str(), nullptr))
    throw last_error("creating directory " + display(path));
}

void create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::wstring native = system_path(path);
  if (::CreateDirectoryW(native.c_str(), nullptr)) return;
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && path.has_relative_path() && path.parent_path() != path) {
    create_dirs(path.parent_path());
    if (::CreateDirectoryW(native.c_str(), nullptr)) return;
    error = ::GetLastError();
  }
  // Something of that name is there: a directory is what was asked for, anything else is not.
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  }
  throw IoError(static_cast<int>(error), "creating directory " + display(path));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string context = "writing file " + display(path);
  HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw last_error(context);
  try {
    write_bytes(file, bytes, context.c_str());
  } catch (...) {
    ::CloseHandle(file);
    throw;
  }
  if (!::CloseHandle(file)) throw last_error(context);
}

EntryType entry_type(const std::filesystem::path& path) {
  std::wstring native = system_path(path);
  // Opening the entry follows links to their target; no access right is needed to read its
  // attributes, and the backup flag lets a directory be opened.
  HANDLE handle =
      ::CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A file in use by someone who shares nothing: its attributes are still readable.
    if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      DWORD attributes = ::GetFileAttributesW(native.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Directory : EntryType::File;
    }
    throw last_error("reading metadata of " + display(path));
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool known = ::GetFileInformationByHandle(handle, &information) != 0;
  DWORD error = ::GetLastError();
  // FILE_TYPE_UNKNOWN is also the answer for a type that could not be read: then with an error.
  ::SetLastError(NO_ERROR);
  DWORD file_type = ::GetFileType(handle);
  const DWORD type_error = ::GetLastError();
  ::CloseHandle(handle);
  if (file_type == FILE_TYPE_UNKNOWN && type_error != NO_ERROR)
    throw IoError(static_cast<int>(type_error), "reading metadata of " + display(path));
  if (!known) {
    // Devices such as NUL or CON have no file information.
    if (file_type != FILE_TYPE_DISK) return EntryType::Other;
    throw IoError(static_cast<int>(error), "reading metadata of " + display(path));
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  return file_type == FILE_TYPE_DISK ? EntryType::File : EntryType::Other;
}

bool entry_exists(const std::filesystem::path& path) {
  // GetFileAttributesW does not follow links, so a dangling link is found too.
  if (::GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  throw IoError(static_cast<int>(error), "reading metadata of " + display(path));
}

unsigned logical_processors() { return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

std::uint64_t os_random() {
  const auto gen_random = g_gen_random.get();
  if (gen_random == nullptr) throw last_error("drawing random bits");
  std::uint64_t value = 0;
  NTSTATUS status = gen_random(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof(value),
                               BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    // The status as the error code it stands for, which has a message and a kind.
    const auto to_error = g_status_to_error.get();
    const ULONG error = to_error == nullptr ? ERROR_MR_MID_NOT_FOUND : to_error(status);
    if (error == ERROR_MR_MID_NOT_FOUND)
      throw IoError("the system's random generator failed", ErrorKind::Other,
                    "drawing random bits");
    throw IoError(static_cast<int>(error), "drawing random bits");
  }
  return value;
}

std::string_view target_name() { return "X86_64_WINDOWS"; }

std::string_view exe_suffix() { return ".exe"; }

}  // namespace platform
