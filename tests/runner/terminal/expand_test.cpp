// The terminal writer's expander: text::expand_term_capability (tests/text/term_expand_test.cpp),
// with a fault of the capability turned into an output error.
#include "runner/terminal/expand.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace runner {
namespace {

TEST(ExpandCapability, ExpandsAsTheExpanderWithTheStaticVariables) {
  StaticVariables statics;
  // %p1 pushes the parameter and %d prints it, so 1 after the literal 3 gives 31.
  const std::vector<TermValue> red = {1};
  EXPECT_EQ(expand_capability("\x1b[3%p1%dm", red, statics), "\x1b[31m");
  // Reads C, adds 1, stores it and prints it. C starts at 0 and lives in statics, so the second
  // call with the same object goes on from 1 and prints 2.
  EXPECT_EQ(expand_capability("%gC%{1}%+%PC%gC%d", {}, statics), "1");
  EXPECT_EQ(expand_capability("%gC%{1}%+%PC%gC%d", {}, statics), "2");
}

TEST(ExpandCapability, AFaultIsInvalidDataWithItsMessage) {
  struct Case {
    std::string_view capability;
    std::vector<TermValue> params;
    std::string message;
  };
  // In turn: a print with nothing pushed, an unknown operator, and a %c value one above the
  // largest byte.
  const std::vector<Case> cases = {
      {"%d", {}, "stack is empty"},
      {"%z", {}, "unrecognized format option z"},
      {"%p1%c", {256}, "Formatting argument out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "capability " << testing::PrintToString(std::string(c.capability)));
    StaticVariables statics;
    try {
      const std::string out = expand_capability(c.capability, c.params, statics);
      ADD_FAILURE() << "expanded to " << testing::PrintToString(out);
    } catch (const platform::IoError& error) {
      // The fault lies in the capability text, not in a system call, so the error has a kind but
      // no system code.
      EXPECT_EQ(error.diagnostic(), c.message + " (invalid data)");
      EXPECT_EQ(error.kind(), platform::ErrorKind::InvalidData);
      EXPECT_FALSE(error.has_code());
    }
  }
}

}  // namespace
}  // namespace runner
