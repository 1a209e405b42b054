// The entry reader and the expander against the system's own terminal tools: infocmp shows what
// an entry holds, tput expands its strings, tic compiles entries of our own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "runner/terminal/expand.h"
#include "runner/terminal/terminfo.h"
#include "support/programs.h"

namespace runner {
namespace {

// The standard output of a shell command, and whether it exited with 0.
std::pair<bool, std::string> shell(const std::string& command) {
  std::string out;
  // Error output is thrown away; callers go by the exit status.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {false, out};
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, count);
  // The pipe has been read to its end by now, so the command is not cut off while writing. pclose
  // waits for it and gives 0 just for a normal exit with status 0; a signal counts as failure.
  return {::pclose(pipe) == 0, out};
}

bool have(const char* tool) {
  // command -v belongs to the shell itself and answers through its exit status, so this works
  // without any further tool.
  return shell(std::string("command -v ") + tool + " >/dev/null").first;
}

// A capability value as infocmp writes it, as bytes.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "%^" is the operator, not a control character.
    if (c == '%' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == '^' && i + 1 < text.size()) {
      const char next = text[++i];
      // Control characters keep the low five bits: ^N is 0x4E, which gives 0x0E. ^? needs its own
      // case because masking would turn it into 0x1F instead of 0x7F.
      out += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case 'E':
        case 'e': out += '\x1b'; break;
        case 'n':
        case 'l': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 's': out += ' '; break;
        default:
          if (next >= '0' && next <= '7') {
            // Takes at most three octal digits, so a digit after them stays literal: \017 is 0,
            // then 1, then 1 * 8 + 7 = 15.
            int value = next - '0';
            for (int digits = 1;
                 digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits)
              value = value * 8 + (text[++i] - '0');
            // A NUL cannot be stored; the compiled form holds 0200 in its place.
            out += static_cast<char>(value == 0 ? 0200 : value);
          } else {
            out += next;  // \\ \, \: \^
          }
      }
    } else {
      // A lone %, ^ or backslash at the very end also lands here and is copied as it is.
      out += c;
    }
  }
  return out;
}

// A capability that infocmp does not show stays out of the map, and a missing count stays empty,
// so absence can be compared as well as values.
struct Shown {
  std::string file;
  std::optional<std::uint32_t> colors;
  std::map<std::string, std::string, std::less<>> strings;
};

// What `infocmp -1 -x` shows of the six capabilities the writer consults.
std::optional<Shown> infocmp(const std::string& env, const std::string& name) {
  const auto [ok, text] = shell(env + "infocmp -1 -x '" + name + "'");
  if (!ok) return std::nullopt;
  Shown shown;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A view into text, which lives until the function returns; what is kept is copied into shown.
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    constexpr std::string_view kFrom = "from file: ";
    // The heading comment names the file infocmp read; the test later compares it with the file
    // our search finds.
    if (line.starts_with("#") && line.find(kFrom) != std::string_view::npos) {
      shown.file = line.substr(line.find(kFrom) + kFrom.size());
      continue;
    }
    // With -1 each capability has a line of its own, starting with a tab and ending with a comma.
    // The line of terminal names has no tab and is passed over.
    if (!line.starts_with("\t") || !line.ends_with(",")) continue;
    line = line.substr(1, line.size() - 2);
    // The first mark separates name and value, since a string value may itself contain = or #. In
    // colors#8 the name is colors and the value 8.
    const std::size_t mark = line.find_first_of("=#");
    const std::string cap(line.substr(0, mark));
    // Flags have neither mark and carry no value to compare.
    if (mark == std::string_view::npos) continue;
    // Base 0 lets strtoul take hexadecimal as well as decimal, so 0x100 reads as 256.
    if (line[mark] == '#' && cap == "colors")
      shown.colors = static_cast<std::uint32_t>(
          std::strtoul(std::string(line.substr(mark + 1)).c_str(), nullptr, 0));
    if (line[mark] == '=' &&
        (cap == "setaf" || cap == "setab" || cap == "sgr0" || cap == "sgr" || cap == "op"))
      shown.strings.emplace(cap, unescape(line.substr(mark + 1)));
  }
  return shown;
}

std::optional<TermEntry> read_entry(const std::filesystem::path& path) {
  platform::InputFile file(path);
  // The parser asks for bytes through the callback, which refers to file; the file therefore has
  // to stay open until the parse returns.
  return parse_term_entry(
      [&file](char* buffer, std::size_t size) { return file.read(buffer, size); });
}

// The bytes of tput's setaf, compared with ours, for the colours that matter and a few beyond.
void expect_setaf_like_tput(const std::string& env, const std::string& name,
                            const std::string& setaf) {
  // Some of these lie beyond a terminal's colour count on purpose: the bare expansion is compared
  // here, without the writer's rule that leaves such colours out.
  for (int colour :
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 88, 100, 255, 1000}) {
    const auto [ok, expected] =
        shell(env + "tput -T '" + name + "' setaf " + std::to_string(colour));
    ASSERT_TRUE(ok) << name << " setaf " << colour;
    // Each tput call is a new process with no variables set, so ours start afresh for each colour
    // too.
    StaticVariables statics;
    const TermValue param = colour;
    EXPECT_EQ(expand_capability(setaf, std::span(&param, 1), statics), expected)
        << name << " setaf " << colour;
  }
}

TEST(TermOracle, SystemEntriesReadAndExpandLikeTheSystemTools) {
  if (!have("infocmp")) GTEST_SKIP() << "infocmp is not installed";
  if (!have("tput")) GTEST_SKIP() << "tput is not installed";
  // The system's database only, as infocmp and tput see it.
  const std::string env = "env -u TERMINFO -u TERMINFO_DIRS ";
  TermSearchVars vars;
  vars.home = platform::home_dir();
  const auto dirs = term_search_dirs(vars);
  int compared = 0;
  for (const char* name : {"xterm",      "xterm-256color", "xterm-color",
                           "xterm-mono", "screen",         "screen-256color",
                           "tmux",       "tmux-256color",  "linux",
                           "vt100",      "vt220",          "vt52",
                           "dumb",       "rxvt",           "rxvt-unicode-256color",
                           "ansi",       "cygwin",         "Eterm",
                           "sun",        "putty",          "putty-256color",
                           "konsole",    "st-256color"}) {
    SCOPED_TRACE(name);
    const std::optional<Shown> shown = infocmp(env, name);
    // A terminal this system does not know is passed over; the count at the end keeps the test
    // from passing with hardly anything compared.
    if (!shown) continue;
    // The search finds the file infocmp read.
    const std::optional<std::filesystem::path> file = find_term_entry_file(name, dirs);
    ASSERT_TRUE(file);
    // Database directories can be symbolic links to one another, so the paths are resolved before
    // they are compared.
    EXPECT_EQ(std::filesystem::weakly_canonical(*file),
              std::filesystem::weakly_canonical(shown->file));
    const std::optional<TermEntry> entry = read_entry(*file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->number("colors"), shown->colors);
    // The reader may also keep bold, which infocmp() above does not collect, so it is taken out of
    // the count. Equal sizes then show that the entry holds no string beyond those compared below.
    EXPECT_EQ(entry->strings.size() - entry->strings.count("bold"), shown->strings.size());
    for (const char* cap : {"setaf", "setab", "sgr0", "sgr", "op"}) {
      auto expected = shown->strings.find(cap);
      const std::string* value = entry->string(cap);
      // A capability the tool does not show must be null here, not an empty string.
      if (expected == shown->strings.end()) {
        EXPECT_EQ(value, nullptr) << cap;
      } else {
        ASSERT_NE(value, nullptr) << cap;
        EXPECT_EQ(*value, expected->second) << cap;
      }
    }
    if (const std::string* setaf = entry->string("setaf"))
      expect_setaf_like_tput(env, name, *setaf);
    ++compared;
  }
  EXPECT_GE(compared, 10) << "too few terminals in the system's database";
}

// Entries of our own, compiled by tic: the expander's operators against tput, and a count too
// large for 16 bits, which makes tic write 32-bit numbers.
TEST(TermOracle, CompiledEntriesExpandLikeTput) {
  for (const char* tool : {"tic", "infocmp", "tput"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testing_support::TempDir dir;
  const std::filesystem::path db = dir.path() / "db";
  const std::filesystem::path source = dir.path() / "apic.ti";
  // Each setaf strings many operators together, with marks between most results, so one expansion
  // covers them all. For colour 7 apic-ops starts with 7 * 3 - 2 = 19, then 7 mod 5 = 2, 7 / 2 = 3
  // and 7 & 6 = 6. The doubled backslashes leave \E in the source for tic to read.
  platform::write_file(
      source,
      "apic-ops|arithmetic and bit operators,\n"
      "\tcolors#8, setab=\\E[4%p1%dm,\n"
      "\tsetaf=%p1%{3}%*%{2}%-%d;%p1%{5}%m%x;%p1%{2}%/%o;%p1%{6}%&%X;%p1%{9}%|%d;"
      "%p1%{5}%^%d;%p1%~%d,\n"
      "apic-fmt|output conversions,\n"
      "\tcolors#8, setab=\\E[4%p1%dm,\n"
      "\tsetaf=[%p1%5d][%p1%:-5d][%p1%05d][%p1%.3d][%p1%#x][%p1%#o][%p1% d][%p1%#6X]"
      "[%p1%8.4x][%p1%:-#8o],\n"
      "apic-cond|conditionals, constants, variables and %i,\n"
      "\tcolors#8, setab=\\E[4%p1%dm,\n"
      "\tsetaf=%?%p1%{4}%<%tlow%e%p1%{9}%<%tmid%?%p1%{6}%=%tsix%;%ehigh%;%p1%{16}%m%'0'%+%c"
      "%i%p1%d%p1%Pa%ga%ga%*%d%?%p1%{3}%>%p1%{12}%<%A%t!%;%?%p1%!%p1%{14}%>%O%tedge%;"
      "%p1%PZ%gZ%gZ%+%d%{100}%p1%=%d%p1%{0}%>%d,\n"
      "apic-wide|a count beyond 16 bits,\n"
      "\tcolors#70000, setaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm, sgr0=\\E[m,\n");
  // -o sends the compiled entries to our own directory, so the system's database is not touched.
  const auto [compiled, ignored] =
      shell("tic -x -o '" + db.string() + "' '" + source.string() + "'");
  ASSERT_TRUE(compiled) << "tic failed";
  // Points the tools at the same directory that the search below is given, so both sides read the
  // same compiled entry.
  const std::string env = "TERMINFO='" + db.string() + "' ";
  for (const char* name : {"apic-ops", "apic-fmt", "apic-cond", "apic-wide"}) {
    SCOPED_TRACE(name);
    const std::optional<std::filesystem::path> file = find_term_entry_file(name, {db});
    ASSERT_TRUE(file);
    const std::optional<TermEntry> entry = read_entry(*file);
    ASSERT_TRUE(entry);
    const std::optional<Shown> shown = infocmp(env, name);
    ASSERT_TRUE(shown);
    EXPECT_EQ(entry->number("colors"), shown->colors);
    ASSERT_NE(entry->string("setaf"), nullptr);
    EXPECT_EQ(*entry->string("setaf"), shown->strings.at("setaf"));
    expect_setaf_like_tput(env, name, *entry->string("setaf"));
  }
  // 0x21E, magic 542: the wide entry really is in the 32-bit form.
  EXPECT_EQ(testing_support::read_file(db / "a" / "apic-wide").substr(0, 2), "\x1e\x02");
  // 70000 is above 65535, so a reader that took 16 bits per number could not return it.
  EXPECT_EQ(read_entry(db / "a" / "apic-wide")->number("colors"), 70000u);
}

}  // namespace
}  // namespace runner
