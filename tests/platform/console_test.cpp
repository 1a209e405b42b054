// The terminal test's pipe-name rule, and reading files.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/programs.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

// The cases pin the rule: only the part after the last backslash counts, it must begin with
// lower-case "msys-" or "cygwin-", and "-pty" must occur in it. In "\cygwin-pty" the dash of the
// prefix also serves as the dash of "-pty", so the shortest form still matches.
TEST(MsysPtyPipeName, NamesOfPseudoTerminals) {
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

TEST(InputFile, ReadsInPiecesToTheEnd) {
  testing_support::TempDir dir;
  std::string content;
  // The pattern repeats after 251 bytes, which does not divide the 777 of the buffer, so a piece
  // lost or read twice shifts what follows and shows. It also holds zero bytes, so the pieces must
  // be joined by count.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i % 251);
  write_file(dir.path() / "data", content);
  InputFile file(dir.path() / "data");
  std::string read;
  char buffer[777];
  while (std::size_t count = file.read(buffer, sizeof buffer)) read.append(buffer, count);
  EXPECT_EQ(read, content);
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
  // Moving hands the file over.
  InputFile moved = std::move(file);
  // The position moves along with the file: a file opened afresh would give its first bytes here
  // instead of the end.
  EXPECT_EQ(moved.read(buffer, sizeof buffer), 0u);
}

TEST(InputFile, MissingFileIsNotFound) {
  testing_support::TempDir dir;
  try {
    InputFile file(dir.path() / "missing");
    // Without this an open that wrongly succeeds would pass, since the checks stand in the
    // handler.
    FAIL() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

TEST(HomeDir, FromTheEnvironmentFirst) {
  const std::string variable = exe_suffix().empty() ? "HOME" : "USERPROFILE";
  testing_support::ScopedEnv env;
  env.set(variable, "home-from-env");
  const std::optional<std::filesystem::path> home = home_dir();
  // An empty value counts as unset: the user's profile or database entry answers then.
  env.set(variable, "");
  const std::optional<std::filesystem::path> fallback = home_dir();
  EXPECT_EQ(home, std::filesystem::path("home-from-env"));
  // Stops the test before an empty optional is dereferenced below.
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->empty());
  EXPECT_NE(fallback, std::filesystem::path("home-from-env"));
}

}  // namespace
}  // namespace platform
