#include "support/platform_support.h"

#include <optional>
#include <thread>

#include "platform/error.h"
#include "platform/system.h"

namespace platform::fixtures {

std::filesystem::path platform_child_path() {
  return executable_path().parent_path() /
         (std::string("platform_child") + std::string(exe_suffix()));
}

ChildSpec platform_child(std::initializer_list<std::string_view> args) {
  ChildSpec spec;
  spec.program = platform_child_path();
  for (std::string_view arg : args) spec.args.push_back(to_os(arg));
  return spec;
}

ChildResult run_child(const ChildSpec& spec, std::string_view input) {
  Child child = Child::spawn(spec);
  ChildResult result;
  std::thread writer([&] {
    try {
      child.stdin_pipe().write_all(input);
    } catch (const IoError&) {
    }
    child.stdin_pipe().close();
  });
  std::optional<IoError> out_error;
  std::optional<IoError> err_error;
  std::thread out_reader([&] {
    try {
      result.out = child.stdout_pipe().read_all();
    } catch (const IoError& error) {
      out_error = error;
    }
  });
  std::thread err_reader([&] {
    try {
      result.err = child.stderr_pipe().read_all();
    } catch (const IoError& error) {
      err_error = error;
    }
  });
  writer.join();
  out_reader.join();
  err_reader.join();
  result.status = child.wait();
  if (out_error) throw *out_error;
  if (err_error) throw *err_error;
  return result;
}

OsString invalid_unicode() {
  OsString value = to_os("a");
  if constexpr (sizeof(OsString::value_type) == 1)
    value += static_cast<OsString::value_type>(0xFF);
  else
    value += static_cast<OsString::value_type>(0xD800);
  value += to_os("b");
  return value;
}

ScratchDir::ScratchDir() {
  for (int attempt = 0;; ++attempt) {
    std::string name = ".tmp-platform-";
    const std::uint64_t bits = os_random();
    for (int i = 0; i < 12; ++i) name += "0123456789abcdef"[(bits >> (4 * i)) & 0xF];
    path_ = temp_dir() / name;
    try {
      create_new_dir(path_);
      return;
    } catch (const IoError& error) {
      if (error.kind() != ErrorKind::AlreadyExists || attempt == 100) throw;
    }
  }
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

}  // namespace platform::fixtures
