// Variables of the test process set for one test and put back afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/os_string.h"

namespace testing_support {

/// Sets or removes variables of this process; going, it gives each back the state it had before
/// the first change, in reverse order.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        platform::env_set(it->first, *it->second);
      } else {
        platform::env_remove(it->first);
      }
    }
  }

  ScopedEnv& set_os(const std::string& name, const platform::OsString& value) {
    remember(name);
    platform::env_set(name, value);
    return *this;
  }
  ScopedEnv& set(const std::string& name, std::string_view value) {
    return set_os(name, platform::to_os(value));
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    platform::env_remove(name);
    return *this;
  }

 private:
  void remember(const std::string& name) { saved_.emplace_back(name, platform::env_get(name)); }
  std::vector<std::pair<std::string, std::optional<platform::OsString>>> saved_;
};

}  // namespace testing_support
