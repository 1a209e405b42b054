// The argument and environment vectors and the setup that posix_spawn takes.
#include "platform/spawn_inputs_posix.h"

#include "platform/error.h"

namespace platform {

// Builds the null-terminated pointer arrays and the initialised file actions and attributes that
// posix_spawn takes. Both vector builders gather owned strings and hand them to SpawnStrings,
// which takes its pointers only after the strings have reached their final vector, because a short
// string may keep its characters inside the string object itself.
SpawnStrings::SpawnStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
  pointers_.reserve(strings_.size() + 1);
  for (std::string& text : strings_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

SpawnStrings spawn_arguments(const OsString& program, const std::vector<OsString>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return SpawnStrings(std::move(words));
}

SpawnStrings spawn_environment(const std::vector<std::pair<OsString, OsString>>& environment) {
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return SpawnStrings(std::move(entries));
}

SpawnSetup::SpawnSetup() {
  if (int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0)
    throw IoError(rc, "preparing to start a child");
  // A constructor that throws never gets its destructor run, so the file actions initialised above
  // must be destroyed here.
  if (int rc = ::posix_spawnattr_init(&attributes_); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions_);
    throw IoError(rc, "preparing to start a child");
  }
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawnattr_destroy(&attributes_);
  ::posix_spawn_file_actions_destroy(&actions_);
}

}  // namespace platform
