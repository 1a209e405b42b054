// Reading files, listing directories, and the user's home directory.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/system.h"
#include "support/programs.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

// The buffer is far smaller than the file, and 5000 is no multiple of 777, so the loop has to cope
// with a piece that does not fill the buffer; only a count of zero means the end.
TEST(InputFile, ReadsInPiecesToTheEnd) {
  testing_support::TempDir dir;
  std::string content;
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
  EXPECT_EQ(moved.read(buffer, sizeof buffer), 0u);
}

// Whole files of every size around the pieces they are read in.
TEST(ReadFile, ReadsTheWholeFileWhateverItsSize) {
  testing_support::TempDir dir;
  // One byte below, at and above 8192, then several pieces with a remainder of 5, and the empty
  // file, which must give an empty string and not an error.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8191},
                                 std::size_t{8192}, std::size_t{8193}, std::size_t{3 * 8192 + 5},
                                 std::size_t{200'000}}) {
    std::string content;
    // As 7 and 256 share no factor, 256 bytes in a row take every value once, zero and line ends
    // included, so any translation of text would show.
    for (std::size_t i = 0; i < size; ++i) content += static_cast<char>(i * 7 % 256);
    write_file(dir.path() / "data", content);
    const std::string read = read_file(dir.path() / "data");
    EXPECT_EQ(read.size(), size);
    // Compared as a truth value so that a failure does not print up to 200,000 bytes.
    EXPECT_TRUE(read == content) << "size " << size;
  }
  EXPECT_THROW(read_file(dir.path() / "missing"), IoError);
}

TEST(InputFile, MissingFileIsNotFound) {
  testing_support::TempDir dir;
  try {
    InputFile file(dir.path() / "missing");
    FAIL() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    // The message has to name the path, not only the reason.
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

// Every entry once, whatever its kind or name, and never "." or "..": enough entries that the
// system hands them over in several batches.
TEST(ListDir, ListsEveryEntryOnce) {
  testing_support::TempDir dir;
  // Bare names, as the listing gives them without the directory in front.
  std::vector<std::filesystem::path> made = {".hidden", "sub", to_os("s\u00e9ance \u2713")};
  create_new_dir(dir.path() / "sub");
  // Lies one level down and is missing from the expected names, so a listing that descends would
  // fail.
  write_file(dir.path() / "sub" / "inner", "not listed");
  write_file(dir.path() / ".hidden", "");
  // The last name is still the non-ASCII one here; the loop below adds more.
  write_file(dir.path() / made.back(), "x");
  for (int i = 0; i < 600; ++i) {
    made.push_back("file-with-a-longish-name-" + std::to_string(i));
    write_file(dir.path() / made.back(), "");
  }
  std::vector<std::filesystem::path> listed = list_dir(dir.path());
  // The order of a listing is the system's own, so both sides are sorted. Comparing the sorted
  // lists also catches duplicates, which a set would hide.
  std::sort(listed.begin(), listed.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(listed, made);
  EXPECT_TRUE(list_dir(dir.path() / "sub") == std::vector<std::filesystem::path>{"inner"});
}

TEST(ListDir, EmptyMissingAndNotADirectory) {
  testing_support::TempDir dir;
  create_new_dir(dir.path() / "empty");
  EXPECT_TRUE(list_dir(dir.path() / "empty").empty());
  try {
    (void)list_dir(dir.path() / "missing");
    FAIL() << "listed";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    EXPECT_EQ(error.context(), "listing " + display(dir.path() / "missing"));
  }
  write_file(dir.path() / "file", "");
  // A plain file has to raise an error, as an empty result would pass for an empty directory.
  EXPECT_THROW((void)list_dir(dir.path() / "file"), IoError);
}

TEST(HomeDir, FromTheEnvironmentFirst) {
  // An empty program suffix is taken as the sign of a system that uses HOME.
  const std::string variable = exe_suffix().empty() ? "HOME" : "USERPROFILE";
  testing_support::ScopedEnv env;
  env.set(variable, "home-from-env");
  const std::optional<std::filesystem::path> home = home_dir();
  // An empty value counts as unset: the user's profile or database entry answers then.
  env.set(variable, "");
  const std::optional<std::filesystem::path> fallback = home_dir();
  EXPECT_EQ(home, std::filesystem::path("home-from-env"));
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->empty());
  EXPECT_NE(fallback, std::filesystem::path("home-from-env"));
}

struct PasswdCase {
  // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string label;
  std::string passwd;
  std::uint64_t uid;
  // No value means that no line gives this user a home.
  std::optional<std::string> home;
  // Found by GoogleTest through the argument's type; failures then show the label and not the
  // whole record.
  friend void PrintTo(const PasswdCase& c, std::ostream* os) { *os << c.label; }
};

class PasswdHome : public ::testing::TestWithParam<PasswdCase> {};

TEST_P(PasswdHome, IsTheHomeFieldOfTheUsersLine) {
  EXPECT_EQ(passwd_home(GetParam().passwd, GetParam().uid), GetParam().home);
}

// A line counts only with exactly seven fields and a user id of plain digits; others are passed
// over and the search goes on, so "TooFewFields" ends at bob's "/b". The eighth field in
// "ColonsInTheShellField" rules that line out. "IdTooLarge" is 2^64 + 5, which would wrap to the
// wanted 5 if overflow went unnoticed. The "+ann" line has seven fields and the right id, yet its
// leading plus sign excludes it. Of two matching lines the first wins, and an empty home gives no
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswdHome,
    ::testing::Values(
        PasswdCase{"Root", "root:x:0:0:root:/root:/bin/bash\n", 0, "/root"},
        PasswdCase{"LaterLine",
                   "root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000:Ann,,,:/home/ann:/bin/sh\n",
                   1000, "/home/ann"},
        PasswdCase{"FirstOfTwo", "a:x:7:7::/first:\nb:x:7:7::/second:\n", 7, "/first"},
        PasswdCase{"NoLineEndAtTheEnd", "ann:x:1000:1000::/home/ann:/bin/sh", 1000, "/home/ann"},
        PasswdCase{"ColonsInTheShellField", "ann:x:5:5::/h:/bin/sh:odd", 5, std::nullopt},
        PasswdCase{"IdThatOnlyStartsTheSame", "ann:x:10:10::/ten:\nbob:x:1:1::/one:\n", 1,
                   "/one"},
        PasswdCase{"EmptyHome", "ann:x:5:5:::/bin/sh\n", 5, std::nullopt},
        PasswdCase{"NoSuchUser", "root:x:0:0:root:/root:/bin/bash\n", 42, std::nullopt},
        PasswdCase{"CommentsBlanksAndNameServiceLines",
                   "# users\n\n+ann:x:5:5::/nis:\n-bob::::::\nann:x:5:5::/files:\n", 5,
                   "/files"},
        PasswdCase{"TooFewFields", "ann:x:5:5:/h\nbob:x:5:5::/b:\n", 5, "/b"},
        PasswdCase{"IdNotANumber", "ann:x:+5:5::/h:\nbob:x:5 :5::/b:\n", 5, std::nullopt},
        PasswdCase{"IdTooLarge", "ann:x:18446744073709551621:5::/h:\n", 5, std::nullopt},
        PasswdCase{"Empty", "", 0, std::nullopt}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace platform
