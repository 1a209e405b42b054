// What posix_spawn takes, made ready for it: the argument and environment vectors, the file
// actions and attributes. Shared by Child and the tests' own starts. POSIX only.
#pragma once

#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/os_string.h"

namespace platform {

/// Strings with the null-terminated array of pointers to them that posix_spawn takes as its
/// argument or environment vector. Move-only: the pointers point into the strings it holds.
class SpawnStrings {
 public:
  explicit SpawnStrings(std::vector<std::string> strings);
  SpawnStrings(SpawnStrings&&) = default;
  SpawnStrings& operator=(SpawnStrings&&) = default;
  SpawnStrings(const SpawnStrings&) = delete;
  SpawnStrings& operator=(const SpawnStrings&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

/// The argument vector: the program as named, then its arguments.
SpawnStrings spawn_arguments(const OsString& program, const std::vector<OsString>& args);

/// The environment vector: "NAME=VALUE" for each variable, in order.
SpawnStrings spawn_environment(const std::vector<std::pair<OsString, OsString>>& environment);

/// posix_spawn's file actions and attributes, initialised when it is made and destroyed when it
/// goes. Throws IoError when they cannot be initialised.
class SpawnSetup {
 public:
  SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup();

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace platform
