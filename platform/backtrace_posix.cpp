// Backtraces on Linux: the unwinder walks the stack; names come from the ELF symbol tables of
// the executable (read from /proc/self/exe) and from the loader for shared libraries.
#include <cxxabi.h>  // abi::__cxa_demangle
#include <dlfcn.h>   // dladdr
#include <elf.h>
#include <fcntl.h>
#include <link.h>  // dl_iterate_phdr, ElfW
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>  // _Unwind_Backtrace

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/backtrace.h"

namespace platform {

namespace {

struct Walk {
  std::span<std::uintptr_t> frames;
  std::size_t count = 0;
  bool skipped_own_frame = false;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* argument) {
  auto* walk = static_cast<Walk*>(argument);
  if (!walk->skipped_own_frame) {
    walk->skipped_own_frame = true;
    return _URC_NO_REASON;
  }
  const auto address = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
  if (address == 0 || walk->count == walk->frames.size()) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = address;
  return _URC_NO_REASON;
}

// One symbol table of the executable, inside the mapped file.
struct SymbolSection {
  const ElfW(Sym) * symbols = nullptr;
  std::size_t count = 0;
  const char* names = nullptr;
  std::size_t names_size = 0;
};

// The executable's symbols, mapped once and kept for the life of the process.
struct Executable {
  std::uintptr_t bias = 0;  // load address minus link address (PIE)
  std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t high = 0;
  SymbolSection sections[2];  // .symtab first: it has the local functions as well
  std::size_t section_count = 0;
};

int on_object(dl_phdr_info* info, std::size_t, void* argument) {
  // The first object the loader lists is the executable.
  auto* executable = static_cast<Executable*>(argument);
  executable->bias = info->dlpi_addr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (start < executable->low) executable->low = start;
    if (start + header.p_memsz > executable->high) executable->high = start + header.p_memsz;
  }
  return 1;
}

// Checks that [offset, offset + size) lies in a file of `file_size` bytes.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

void read_symbol_sections(const unsigned char* file, std::size_t file_size,
                          Executable& executable) {
  if (file_size < sizeof(ElfW(Ehdr))) return;
  ElfW(Ehdr) header;
  std::memcpy(&header, file, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) ||
      !inside(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)), file_size)) {
    return;
  }
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file + header.e_shoff);
  for (const unsigned type : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (ElfW(Half) i = 0; i < header.e_shnum; ++i) {
      const ElfW(Shdr)& section = sections[i];
      if (section.sh_type != type || section.sh_entsize != sizeof(ElfW(Sym)) ||
          section.sh_link >= header.e_shnum ||
          !inside(section.sh_offset, section.sh_size, file_size)) {
        continue;
      }
      const ElfW(Shdr)& names = sections[section.sh_link];
      if (!inside(names.sh_offset, names.sh_size, file_size)) continue;
      SymbolSection& found = executable.sections[executable.section_count++];
      found.symbols = reinterpret_cast<const ElfW(Sym)*>(file + section.sh_offset);
      found.count = section.sh_size / sizeof(ElfW(Sym));
      found.names = reinterpret_cast<const char*>(file + names.sh_offset);
      found.names_size = names.sh_size;
      break;
    }
  }
}

Executable load_executable() {
  Executable executable;
  ::dl_iterate_phdr(on_object, &executable);
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return executable;
  struct stat info;
  void* mapping = MAP_FAILED;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    mapping =
        ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapping == MAP_FAILED) return executable;
  read_symbol_sections(static_cast<const unsigned char*>(mapping),
                       static_cast<std::size_t>(info.st_size), executable);
  return executable;
}

std::string demangle(const char* name) {
  int status = 0;
  // Allocates with malloc, so it works even where the program's operator new gives up.
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

bool find_in_executable(const Executable& executable, std::uintptr_t address, CodeSymbol& found) {
  for (std::size_t s = 0; s < executable.section_count; ++s) {
    const SymbolSection& section = executable.sections[s];
    for (std::size_t i = 0; i < section.count; ++i) {
      const ElfW(Sym)& symbol = section.symbols[i];
      // The type bits are the same in both ELF classes.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_name >= section.names_size) {
        continue;
      }
      const std::uintptr_t start = executable.bias + symbol.st_value;
      const std::uintptr_t size = symbol.st_size == 0 ? 1 : symbol.st_size;
      if (address < start || address - start >= size) continue;
      const char* name = section.names + symbol.st_name;
      if (std::memchr(name, '\0', section.names_size - symbol.st_name) == nullptr) continue;
      found.start = start;
      found.name = demangle(name);
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t capture_stack(std::span<std::uintptr_t> frames) noexcept {
  Walk walk{frames};
  _Unwind_Backtrace(on_frame, &walk);
  return walk.count;
}

CodeSymbol lookup_return_address(std::uintptr_t return_address) {
  static const Executable executable = load_executable();
  CodeSymbol found;
  if (return_address == 0) return found;
  // The call lies before the address it returns to, which may already be the next function.
  const std::uintptr_t address = return_address - 1;
  if (address >= executable.low && address < executable.high) {
    find_in_executable(executable, address, found);
    return found;
  }
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
    found.start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    found.name = demangle(info.dli_sname);
  }
  return found;
}

}  // namespace platform
