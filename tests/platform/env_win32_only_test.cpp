// The environment on Windows: variable names without case, in this process and in the edits
// of a child's.
#include <gtest/gtest.h>

#include <optional>

#include "platform/env.h"
#include "platform/process.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::run_spec;

TEST(Win32Env, NamesIgnoreCase) {
  env_set("APIC_Platform_Case", to_os("mixed"));
  EXPECT_EQ(env_get("APIC_PLATFORM_CASE"), to_os("mixed"));

  // Edits of the child's environment meet the same rule, and the last one wins.
  ChildSpec child_spec = platform_child({"env", "APIC_PLATFORM_CASE", "APIC_PLATFORM_OTHER"});
  child_spec.env_edits = {
      {"apic_platform_case", std::nullopt},
      {"APIC_PLATFORM_OTHER", to_os("first")},
      {"apic_platform_other", to_os("second")},
  };
  const auto result = run_spec(child_spec);
  env_remove("apic_platform_case");
  EXPECT_EQ(env_get("APIC_Platform_Case"), std::nullopt);
  EXPECT_EQ(result.out, "APIC_PLATFORM_CASE unset\nAPIC_PLATFORM_OTHER=\"second\"\n") << result.err;
}

}  // namespace
}  // namespace platform
