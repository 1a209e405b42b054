// Finding capability entries on disk and in the environment; the reading of an entry's bytes is
// tests/text/term_entry_test.cpp.
#include "runner/terminal/terminfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/os_string.h"
#include "platform/system.h"
#include "support/programs.h"
#include "support/term_entry.h"

namespace runner {
namespace {

using testing_support::colour_entry;
using testing_support::TempDir;

// Follows the search for a terminal's capability entry from the inside out: the directories that
// given variables lead to, the file chosen within given directories, and the whole lookup from the
// process environment. The file tests build small trees in a temporary directory through
// TermFiles. TermEnvironment adds to this by pointing TERMINFO at such a tree, so the lookup finds
// entries the test wrote itself. The environment belongs to the whole process, so the fixture
// saves the variables before changing them and restores them afterwards.
TEST(TermSearch, DirectoryOrder) {
  const std::filesystem::path home("home");
  const std::vector<std::filesystem::path> system = {
      "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"};
  struct Case {
    const char* what;
    TermSearchVars vars;
    std::vector<std::filesystem::path> dirs;
  };
  std::vector<std::filesystem::path> with_home = {home / ".terminfo"};
  with_home.insert(with_home.end(), system.begin(), system.end());
  std::vector<std::filesystem::path> first_then_home = {"first"};
  first_then_home.insert(first_then_home.end(), with_home.begin(), with_home.end());
  // An empty part of TERMINFO_DIRS stands for /usr/share/terminfo, so "a::b:" yields it twice,
  // after a and after b. An empty value is a single empty part, which is not the same as an unset
  // variable: that one brings in the home and system directories.
  const std::vector<Case> cases = {
      {"nothing set, no home", {}, system},
      {"home", {std::nullopt, std::nullopt, home}, with_home},
      {"TERMINFO first", {platform::to_os("first"), std::nullopt, home}, first_then_home},
      {"TERMINFO_DIRS replaces home and system",
       {platform::to_os("first"), "a::b:", home},
       {"first", "a", "/usr/share/terminfo", "b", "/usr/share/terminfo"}},
      {"empty TERMINFO_DIRS", {std::nullopt, "", home}, {"/usr/share/terminfo"}},
  };
  for (const Case& c : cases) EXPECT_EQ(term_search_dirs(c.vars), c.dirs) << c.what;
}

class TermFiles : public ::testing::Test {
 protected:
  // `relative` is UTF-8 with '/' between the parts.
  std::filesystem::path put(std::string_view relative, std::string_view bytes = "") {
    // Creates the parent directories first. The content may stay empty where only the choice of
    // file is tested.
    const std::filesystem::path file = path(relative);
    platform::create_dirs(file.parent_path());
    platform::write_file(file, bytes);
    return file;
  }
  // Converts each part with to_os on its own, so names beyond ASCII work with the system's native
  // path encoding. For "one/x" it appends "one", continues after the slash, finds no further slash
  // and returns with "x" appended. Nothing is created.
  std::filesystem::path path(std::string_view relative) const {
    std::filesystem::path result = dir_.path();
    for (std::size_t start = 0;;) {
      const std::size_t slash = relative.find('/', start);
      result /= platform::to_os(relative.substr(start, slash - start));
      if (slash == std::string_view::npos) return result;
      start = slash + 1;
    }
  }

  TempDir dir_;
};

TEST_F(TermFiles, LetterDirectoryBeforeHexadecimal) {
  // The files are added from lowest to highest priority, so each new one must displace the
  // previous answer. An earlier directory outweighs the form of the subdirectory: one/78 beats
  // two/x, 78 being the hexadecimal code of x. The directory that does not exist is passed over.
  const std::vector<std::filesystem::path> dirs = {path("missing"), path("one"), path("two")};
  EXPECT_EQ(find_term_entry_file("xterm", dirs), std::nullopt);
  put("two/x/xterm");
  EXPECT_EQ(find_term_entry_file("xterm", dirs), path("two/x/xterm"));
  put("one/78/xterm");
  EXPECT_EQ(find_term_entry_file("xterm", dirs), path("one/78/xterm"));
  put("one/x/xterm");
  EXPECT_EQ(find_term_entry_file("xterm", dirs), path("one/x/xterm"));
  // An empty name has no first character to choose a subdirectory by.
  EXPECT_EQ(find_term_entry_file("", dirs), std::nullopt);
  // A first character beyond ASCII: the character itself, then its code point.
  put("two/e9/\xc3\xa9tude");
  // The directory is e9, the code point, and not c3, the first UTF-8 byte.
  EXPECT_EQ(find_term_entry_file("\xc3\xa9tude", dirs), path("two/e9/\xc3\xa9tude"));
  put("two/\xc3\xa9/\xc3\xa9tude");
  EXPECT_EQ(find_term_entry_file("\xc3\xa9tude", dirs), path("two/\xc3\xa9/\xc3\xa9tude"));
}

// The environment's variables for the search, set for one test and restored afterwards.
class TermEnvironment : public TermFiles {
 protected:
  // Saves the variables before the first change, with nullopt for one that was unset. TERM is
  // saved but not set here; each test chooses its own.
  void SetUp() override {
    for (const char* name : {"TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON"})
      saved_.emplace_back(name, platform::env_get(name));
    // This test's directory first; an empty TERMINFO_DIRS leaves only /usr/share/terminfo, where
    // none of the names used here is.
    platform::env_set("TERMINFO", path("db").native());
    platform::env_set("TERMINFO_DIRS", platform::OsString());
    // A value inherited from a mintty window would bring in the built-in entry and hide failed
    // lookups.
    platform::env_remove("MSYSCON");
    put("db/g/good", colour_entry().bytes());
    // Cut to 20 bytes, so the file is found but cannot be read as an entry. The directory created
    // next has the place and name of an entry without being a file.
    put("db/b/broken", colour_entry().bytes().substr(0, 20));
    platform::create_dirs(path("db/d/directory"));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again rather than set to an empty string, which for
      // TERMINFO_DIRS would mean something else.
      if (value)
        platform::env_set(name, *value);
      else
        platform::env_remove(name);
    }
  }
  static void term(std::string_view value) { platform::env_set("TERM", platform::to_os(value)); }

 private:
  std::vector<std::pair<std::string, std::optional<platform::OsString>>> saved_;
};

TEST_F(TermEnvironment, TermNamesTheEntry) {
  term("good");
  std::optional<TermEntry> entry = term_entry_from_env();
  ASSERT_TRUE(entry);
  // The file is found as "good" but calls itself "test": the names come from the content, not from
  // the file name.
  EXPECT_EQ(entry->names.front(), "test");
  EXPECT_EQ(*entry->string("setaf"), "\x1b[3%p1%dm");
}

TEST_F(TermEnvironment, NoUsableEntry) {
  // Four ways to fail: no such file, a truncated entry, a directory in place of the file, and an
  // empty name.
  for (const char* name : {"missing", "broken", "directory", ""}) {
    term(name);
    EXPECT_FALSE(term_entry_from_env()) << name;
  }
  // The trailing space is the point: the value is compared whole.
  platform::env_set("MSYSCON", platform::to_os("mintty.exe "));
  EXPECT_FALSE(term_entry_from_env()) << "MSYSCON is mintty.exe only when it is that exactly";
}

TEST_F(TermEnvironment, BuiltInEntryUnderMintty) {
  platform::env_set("MSYSCON", platform::to_os("mintty.exe"));
  // The same four names that fail above now all yield the built-in entry, so it replaces
  // unreadable entries as well as absent ones.
  for (const char* name : {"missing", "broken", "directory", ""}) {
    term(name);
    const std::optional<TermEntry> entry = term_entry_from_env();
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->names, std::vector<std::string>{"cygwin"});
    EXPECT_EQ(entry->number("colors"), 8u);
    EXPECT_EQ(*entry->string("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(*entry->string("setab"), "\x1b[4%p1%dm");
    EXPECT_EQ(*entry->string("sgr0"), "\x1b[0m");
  }
  // Without TERM, or with a TERM that is not valid Unicode, nothing at all.
  platform::env_set("TERM", testing_support::invalid_unicode());
  // MSYSCON is still set at this point, so an unset or invalid TERM rules out even the built-in
  // entry, whereas the empty TERM above received it.
  EXPECT_FALSE(term_entry_from_env());
  platform::env_remove("TERM");
  EXPECT_FALSE(term_entry_from_env());
}

}  // namespace
}  // namespace runner
