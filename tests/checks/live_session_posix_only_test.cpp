// A tolv id that needs escaping still names its directory as it is. Windows allows no such name.

#include <gtest/gtest.h>

#include "checks/live_session.h"
#include "support/programs.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(LiveSession, NamesTheDirectoryByTheRawTolvId) {
  const TempDir home;
  const std::string tolv_id = "id \"q\"\x01";
  checks::write_live_session(home.path(), tolv_id, "s");
  const std::string info = read_file(home.path() / "tolvery" / tolv_id / "info.json");
  const std::string prefix = R"({"tolv_id":"id \"q\"\u0001",)";
  EXPECT_EQ(info.substr(0, prefix.size()), prefix);
}

}  // namespace
