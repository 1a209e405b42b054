// Backtraces on Windows: the system walks the stack with the unwind tables, which also give each
// function's first address; names come from the COFF symbol table that the GNU linker leaves in
// the executable file (absent from stripped builds; there is no PDB for such builds).
#include <windows.h>

#include <cxxabi.h>  // abi::__cxa_demangle

#include <cstdlib>
#include <cstring>

#include "platform/backtrace.h"

namespace platform {

namespace {

constexpr std::size_t kSymbolSize = 18;  // IMAGE_SIZEOF_SYMBOL: the records are packed

// The executable as mapped in memory, and its symbol table in a view of the file.
struct Executable {
  std::uintptr_t base = 0;
  std::uintptr_t size = 0;
  const IMAGE_SECTION_HEADER* sections = nullptr;  // in the loaded image
  unsigned section_count = 0;
  const unsigned char* symbols = nullptr;  // in the file view
  std::size_t symbol_count = 0;
  const char* strings = nullptr;
  std::size_t strings_size = 0;
};

// Maps the executable file for reading, for the life of the process.
const unsigned char* map_own_file(std::size_t& size) {
  wchar_t path[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length == std::size(path)) return nullptr;
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER file_size;
  HANDLE mapping = nullptr;
  if (::GetFileSizeEx(file, &file_size) && file_size.QuadPart > 0) {
    mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  }
  ::CloseHandle(file);
  if (mapping == nullptr) return nullptr;
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);  // the view keeps the mapping
  if (view == nullptr) return nullptr;
  size = static_cast<std::size_t>(file_size.QuadPart);
  return static_cast<const unsigned char*>(view);
}

Executable load_executable() {
  Executable executable;
  const auto* image = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
  if (image == nullptr) return executable;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image, sizeof dos);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos.e_lfanew);
  executable.base = reinterpret_cast<std::uintptr_t>(image);
  executable.size = nt->OptionalHeader.SizeOfImage;
  executable.sections = IMAGE_FIRST_SECTION(nt);
  executable.section_count = nt->FileHeader.NumberOfSections;

  const std::uint64_t table = nt->FileHeader.PointerToSymbolTable;
  const std::uint64_t count = nt->FileHeader.NumberOfSymbols;
  if (table == 0 || count == 0) return executable;
  std::size_t file_size = 0;
  const unsigned char* file = map_own_file(file_size);
  const std::uint64_t strings_at = table + count * kSymbolSize;
  if (file == nullptr || strings_at + 4 > file_size) return executable;
  std::uint32_t strings_size = 0;
  std::memcpy(&strings_size, file + strings_at, sizeof strings_size);
  if (strings_size < 4 || strings_at + strings_size > file_size) return executable;
  executable.symbols = file + table;
  executable.symbol_count = static_cast<std::size_t>(count);
  executable.strings = reinterpret_cast<const char*>(file + strings_at);
  executable.strings_size = strings_size;
  return executable;
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

// The function symbol with the greatest address not above `address`.
bool find_symbol(const Executable& executable, std::uintptr_t address, CodeSymbol& found) {
  std::uintptr_t best = 0;
  const unsigned char* best_record = nullptr;
  for (std::size_t i = 0; i < executable.symbol_count; ++i) {
    const unsigned char* record = executable.symbols + i * kSymbolSize;
    std::uint32_t value;
    std::int16_t section;
    std::uint16_t type;
    std::memcpy(&value, record + 8, sizeof value);
    std::memcpy(&section, record + 12, sizeof section);
    std::memcpy(&type, record + 14, sizeof type);
    const unsigned char storage = record[16];
    const unsigned char aux = record[17];
    const bool function =
        (type >> 4) == IMAGE_SYM_DTYPE_FUNCTION &&
        (storage == IMAGE_SYM_CLASS_EXTERNAL || storage == IMAGE_SYM_CLASS_STATIC);
    if (function && section >= 1 && static_cast<unsigned>(section) <= executable.section_count) {
      const std::uintptr_t start =
          executable.base + executable.sections[section - 1].VirtualAddress + value;
      if (start <= address && start >= best) {
        best = start;
        best_record = record;
      }
    }
    i += aux;
  }
  if (best_record == nullptr) return false;
  std::string name;
  std::uint32_t zeros;
  std::memcpy(&zeros, best_record, sizeof zeros);
  if (zeros != 0) {
    const auto* short_name = reinterpret_cast<const char*>(best_record);
    name.assign(short_name, strnlen(short_name, 8));
  } else {
    std::uint32_t offset;
    std::memcpy(&offset, best_record + 4, sizeof offset);
    if (offset >= executable.strings_size) return false;
    const char* text = executable.strings + offset;
    name.assign(text, strnlen(text, executable.strings_size - offset));
  }
  found.start = best;
  found.name = demangle(name);
  return true;
}

}  // namespace

std::size_t capture_stack(std::span<std::uintptr_t> frames) noexcept {
  std::size_t count = 0;
  while (count < frames.size()) {
    // Some systems take at most 62 frames a call.
    void* chunk[62];
    const DWORD wanted = static_cast<DWORD>(
        frames.size() - count < std::size(chunk) ? frames.size() - count : std::size(chunk));
    const USHORT got =
        ::RtlCaptureStackBackTrace(static_cast<DWORD>(1 + count), wanted, chunk, nullptr);
    // What follows a null address is not a frame (under Wine: the host's own stack).
    USHORT valid = 0;
    while (valid < got && chunk[valid] != nullptr) {
      frames[count + valid] = reinterpret_cast<std::uintptr_t>(chunk[valid]);
      ++valid;
    }
    count += valid;
    if (valid < wanted) break;
  }
  return count;
}

CodeSymbol lookup_return_address(std::uintptr_t return_address) {
  static const Executable executable = load_executable();
  CodeSymbol found;
  if (return_address == 0) return found;
  // The call lies before the address it returns to, which may already be the next function.
  const std::uintptr_t address = return_address - 1;
  DWORD64 image_base = 0;
  if (const PRUNTIME_FUNCTION entry = ::RtlLookupFunctionEntry(address, &image_base, nullptr)) {
    found.start = static_cast<std::uintptr_t>(image_base) + entry->BeginAddress;
  }
  if (address >= executable.base && address - executable.base < executable.size) {
    CodeSymbol named;
    // A symbol before the function's start belongs to another function.
    if (find_symbol(executable, address, named) && named.start >= found.start) {
      if (found.start == 0) found.start = named.start;
      found.name = std::move(named.name);
    }
  }
  return found;
}

}  // namespace platform
