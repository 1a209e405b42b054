// The terminal test's pipe-name rule.
#include "platform/stdout_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(MsysPtyPipeName, NamesOfPseudoTerminals) {
  // A name counts if the part after its last backslash starts with "msys-" or "cygwin-", in lower
  // case, and holds "-pty". One hyphen can serve both: "cygwin-pty" passes with no id and no
  // number, while "cygwin-" alone has no "-pty" and fails.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {"\\cygwin-e022582115c10879-pty4-from-master", true},
      {"msys-1888ae32e00d56aa-pty0-to-master", true},
      {"\\Device\\NamedPipe\\msys-dd50a72ab4668b33-pty1-to-master", true},
      {"\\msys-1888ae32e00d56aa-1234-pipe", false},  // an ordinary msys pipe
      {"\\msys-pty\\other-pty0", false},             // only the last part counts
      {"\\xmsys-1888ae32e00d56aa-pty0-to-master", false},
      {"\\MSYS-1888ae32e00d56aa-pty0-to-master", false},
      {"\\cygwin-pty", true},
      {"\\cygwin-", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_msys_pty_pipe_name(name), expected) << name;
}

}  // namespace
}  // namespace platform
