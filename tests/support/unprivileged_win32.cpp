#include "support/programs.h"

namespace testing_support {

// Nothing to give up: no test runs with privileges that pass permissions by.
platform::ChildSpec as_unprivileged(platform::ChildSpec child_spec) { return child_spec; }

void hand_to_unprivileged(const std::filesystem::path&) {}

}  // namespace testing_support
