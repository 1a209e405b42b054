/*
 * Describes, without starting it, a run of the platform layer's test child, with its UTF-8
 * arguments converted to the system's string type.
 */
#include "support/platform_support.h"

namespace platform::fixtures {

std::filesystem::path platform_child_path() { return testing_support::program("platform_child"); }

ChildSpec platform_child(std::initializer_list<std::string_view> args) {
  ChildSpec child_spec;
  child_spec.program = platform_child_path();
  for (std::string_view arg : args) child_spec.args.push_back(to_os(arg));
  return child_spec;
}

}  // namespace platform::fixtures
