// The platform layer's test child program.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "platform/process.h"
#include "support/programs.h"

namespace platform::fixtures {

/// The platform layer's test child program, beside the running test executable.
std::filesystem::path platform_child_path();

/// A ChildSpec for the test child program with the given arguments (UTF-8).
ChildSpec platform_child(std::initializer_list<std::string_view> args);

}  // namespace platform::fixtures
