/*
 * Checks how child processes are started, fed, waited for and ended, and how their environment is
 * put together. Most tests take a spec from platform_child, whose first argument picks what the
 * helper program does, and give it to run_spec, which returns both output streams and the exit
 * status. Tests that need to close a pipe early or to control a child's lifetime hold a Child
 * themselves. Environment edits are checked twice, as a plain function over lists and through a
 * real child. A child that cannot be started shows up as an IoError thrown by Child::spawn.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/platform_support.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::read_to_end;
using testing_support::run_spec;
using Environment = std::vector<std::pair<OsString, OsString>>;

EnvEdit set(const std::string& name, const std::string& value) { return {name, to_os(value)}; }
// An edit without a value removes the name, which differs from setting it to the empty string.
EnvEdit unset(const std::string& name) { return {name, std::nullopt}; }
// An entry of a finished environment; unlike in an edit, the name is converted to the system's
// string as well.
std::pair<OsString, OsString> var(const std::string& name, const std::string& value) {
  return {to_os(name), to_os(value)};
}

TEST(ExitStatus, Render) {
  EXPECT_EQ((ExitStatus{0, 0}).render(), "ExitStatus(ExitStatus(0))");
  EXPECT_EQ((ExitStatus{1, 0}).render(), "ExitStatus(ExitStatus(1))");
  // This code is above 2147483647, so it would come out negative if it passed through a signed
  // 32-bit integer.
  EXPECT_EQ((ExitStatus{3221225477u, 0}).render(), "ExitStatus(ExitStatus(3221225477))");
  EXPECT_EQ((ExitStatus{0, 9}).render(), "ExitStatus(ExitStatus(signal 9))");
  EXPECT_TRUE((ExitStatus{0, 0}).success());
  EXPECT_FALSE((ExitStatus{0, 9}).success());
  // The low byte of 256 is zero; a test of the low eight bits alone would take this for success.
  EXPECT_FALSE((ExitStatus{256, 0}).success());
}

TEST(ApplyEnvEdits, EditsInOrderKeepingTheSnapshotOrder) {
  struct Case {
    const char* what;
    Environment environment;
    std::vector<EnvEdit> edits;
    // Passed in and not asked of the system, so both ways of comparing names are tested
    // everywhere.
    bool ignore_case;
    Environment expected;
  };
  // The last case, traced: A=1, B=2, A=3 with A set to x. The first A takes the new value in its
  // place and the second is dropped, which leaves A=x, B=2. A removal followed by a set finds no
  // entry to reuse, so that name moves to the end.
  const Case cases[] = {
      {"no edits", {var("A", "1"), var("B", "2")}, {}, false, {var("A", "1"), var("B", "2")}},
      {"set in place and append",
       {var("A", "1"), var("B", "2")},
       {set("A", "x"), set("C", "3")},
       false,
       {var("A", "x"), var("B", "2"), var("C", "3")}},
      {"later edit wins", {var("A", "1")}, {set("A", "x"), set("A", "y")}, false, {var("A", "y")}},
      {"removal", {var("A", "1"), var("B", "2")}, {unset("A")}, false, {var("B", "2")}},
      {"removing an absent name", {var("A", "1")}, {unset("Z")}, false, {var("A", "1")}},
      {"set again after removal goes to the end",
       {var("A", "1"), var("B", "2")},
       {unset("A"), set("A", "back")},
       false,
       {var("B", "2"), var("A", "back")}},
      {"removal after set", {var("B", "2")}, {set("A", "x"), unset("A")}, false, {var("B", "2")}},
      {"empty value is a value", {}, {set("A", "")}, false, {var("A", "")}},
      {"case matters on POSIX",
       {var("Path", "p")},
       {set("PATH", "q")},
       false,
       {var("Path", "p"), var("PATH", "q")}},
      {"case-insensitive set keeps the entry's place and name",
       {var("Path", "p"), var("B", "2")},
       {set("PATH", "q")},
       true,
       {var("Path", "q"), var("B", "2")}},
      {"case-insensitive removal",
       {var("Path", "p"), var("B", "2")},
       {unset("path")},
       true,
       {var("B", "2")}},
      {"a name held twice is set once and removed entirely",
       {var("A", "1"), var("B", "2"), var("A", "3")},
       {set("A", "x")},
       false,
       {var("A", "x"), var("B", "2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_env_edits(c.environment, c.edits, c.ignore_case), c.expected);
  }
}

TEST(Child, ExitCodesComeBack) {
  // 255 is the largest code that an ordinary POSIX wait status can carry.
  for (int code : {0, 1, 7, 101, 255}) {
    const auto result = run_spec(platform_child({"exit", std::to_string(code)}));
    EXPECT_EQ(result.status.code, static_cast<std::uint32_t>(code));
    EXPECT_EQ(result.status.signal, 0);
    EXPECT_EQ(result.status.success(), code == 0);
  }
}

TEST(Child, LargeDataOnBothStreamsAtOnce) {
  // 8 MiB is far more than a pipe holds. Input has to be written while both outputs are being
  // drained: writing it all first, or reading one stream to its end before the other, would leave
  // parent and child waiting for each other.
  std::string input(8 * 1024 * 1024, '\0');
  // A xorshift generator with a fixed start gives the same bytes in each run. The start must not
  // be zero, since zero would stay zero through all three steps.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : input) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  const auto result = run_spec(platform_child({"echo"}), input);
  EXPECT_TRUE(result.status.success()) << result.status.render();
  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_EQ(result.err.size(), input.size());
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(result.out == input);
  EXPECT_TRUE(result.err == input);
}

// Each stream is read into a buffer that grows as it fills; these sizes end a stream just
// before, on and after the steps of that growth.
TEST(Child, StreamsOfSizesAroundTheBufferStepsComeBackWhole) {
  constexpr std::size_t kSizes[] = {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, (1 << 20) + 3};
  for (const std::size_t size : kSizes) {
    std::string input(size, '\0');
    // The letters repeat every 26 bytes because 7 and 26 share no factor. 4096 and 65536 are not
    // multiples of 26, so a block lost or doubled in the middle shifts the pattern and shows up.
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>('a' + (i * 7) % 26);
    const auto result = run_spec(platform_child({"echo"}), input);
    EXPECT_TRUE(result.status.success()) << size;
    EXPECT_TRUE(result.out == input) << size << ": got " << result.out.size() << " bytes";
    EXPECT_TRUE(result.err == input) << size << ": got " << result.err.size() << " bytes";
  }
}

TEST(Child, ArgumentsArriveUnchanged) {
  // Windows passes arguments as one command line that the child splits again, so blanks, quotes,
  // empty arguments and backslashes before a quote or at the end all depend on exact quoting.
  const std::vector<std::string> args = {
      "plain",
      "",
      "with space",
      "two  spaces",
      "quote\"inside",
      "\"quoted\"",
      "back\\slash",
      "trailing\\",
      "trailing\\\\",
      "\\\"",
      "tab\there",
      "new\nline",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "{}%!*?&|<>^",
      "-",
      "--flag=value",
  };
  ChildSpec child_spec = platform_child({"args"});
  std::string expected;
  for (const std::string& arg : args) {
    child_spec.args.push_back(to_os(arg));
    // The child prints each argument quoted on its own line, so an empty one is still visible and
    // a newline inside one cannot pass for the end of a line.
    expected += debug_quote_text(arg) + "\n";
  }
  const auto result = run_spec(child_spec);
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST(Child, EnvironmentEditsReachTheChild) {
  // KEEP is never edited and must arrive by inheritance; DROP is in this process's environment
  // too, so its absence in the child proves the removal.
  env_set("APIC_PLATFORM_TEST_KEEP", to_os("kept"));
  env_set("APIC_PLATFORM_TEST_DROP", to_os("dropped"));
  ChildSpec child_spec = platform_child({"env", "APIC_PLATFORM_TEST_KEEP",
                                         "APIC_PLATFORM_TEST_DROP", "APIC_PLATFORM_TEST_TWICE",
                                         "APIC_PLATFORM_TEST_BACK", "APIC_PLATFORM_TEST_RAW"});
  // The order matters: the second value of TWICE must win, and BACK must survive because its set
  // follows its removal.
  child_spec.env_edits = {
      set("APIC_PLATFORM_TEST_TWICE", "first"),
      unset("APIC_PLATFORM_TEST_DROP"),
      set("APIC_PLATFORM_TEST_TWICE", "second"),
      unset("APIC_PLATFORM_TEST_BACK"),
      set("APIC_PLATFORM_TEST_BACK", "back again"),
      {"APIC_PLATFORM_TEST_RAW", testing_support::invalid_unicode()},
  };
  const auto result = run_spec(child_spec);
  // Both variables leave this process before the checks, so that later children start without
  // them.
  env_remove("APIC_PLATFORM_TEST_KEEP");
  env_remove("APIC_PLATFORM_TEST_DROP");
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(result.out,
            "APIC_PLATFORM_TEST_KEEP=\"kept\"\n"
            "APIC_PLATFORM_TEST_DROP unset\n"
            "APIC_PLATFORM_TEST_TWICE=\"second\"\n"
            "APIC_PLATFORM_TEST_BACK=\"back again\"\n"
            "APIC_PLATFORM_TEST_RAW=" +
                debug_quote(testing_support::invalid_unicode()) + "\n");
}

TEST(Child, WritingToAChildThatIsGoneIsABrokenPipe) {
  Child child = Child::spawn(platform_child({"exit", "0"}));
  // After the wait the child's end of the input pipe is gone, so the write below cannot slip into
  // a buffer with a reader still there.
  EXPECT_TRUE(child.wait().success());
  try {
    child.stdin_pipe().write_all(std::string(1024 * 1024, 'x'));
    FAIL() << "the write succeeded";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::BrokenPipe) << error.what();
  }
  // The output pipe outlives the child: reading it gives a plain end of stream, not an error.
  EXPECT_EQ(read_to_end(child.stdout_pipe()), "");
}

TEST(Child, WritingStdoutAfterTheReaderIsGoneIsABrokenPipe) {
  Child child = Child::spawn(platform_child({"stdout-broken"}));
  // The reader of stdout goes first, so it is already gone when the child sees the end of its
  // input.
  child.stdout_pipe().close();
  child.stdin_pipe().close();
  // stderr is read to its end before the wait, so the child cannot get stuck on a full pipe while
  // this side waits for it.
  const std::string err = read_to_end(child.stderr_pipe());
  const ExitStatus status = child.wait();
  // The code and the text come from the child itself, so it met the broken pipe as an error; a
  // death by SIGPIPE would give code 0 and a signal.
  EXPECT_EQ(status.code, 3u) << status.render() << " " << err;
  EXPECT_EQ(err, "broken pipe");
}

TEST(Child, ProgramsThatCannotRunAreErrors) {
  testing_support::TempDir dir;
  // Both names carry the system's program suffix, so the refusal is about the file and not about
  // its name.
  const auto missing = dir.path() / (std::string("no_such_program") + std::string(exe_suffix()));
  const auto not_a_program = dir.path() / (std::string("data") + std::string(exe_suffix()));
  write_file(not_a_program, "this is not a program\n");

  try {
    Child::spawn(ChildSpec{missing, {}, {}});
    FAIL() << "a missing program started";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound) << error.what();
    // The context must name the path, or the message would not tell which program was missing.
    EXPECT_NE(error.context().find(display(missing)), std::string::npos) << error.what();
  }
  EXPECT_THROW(Child::spawn(ChildSpec{dir.path(), {}, {}}), IoError);
  EXPECT_THROW(Child::spawn(ChildSpec{not_a_program, {}, {}}), IoError);
}

// What no system can start as asked is refused before anything starts, in the same words on
// every system.
TEST(Child, WhatCannotBeStartedAsAskedIsRefused) {
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  const OsString nul = to_os(std::string_view("a\0b", 3));
  // Starts from a spec that would run and changes one thing, so that this change alone can be the
  // reason for the refusal.
  const auto with = [](const auto& change) {
    ChildSpec child_spec = platform_child({"exit", "0"});
    change(child_spec);
    return child_spec;
  };
  struct Case {
    std::string label;
    ChildSpec child_spec;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"NUL in the program", ChildSpec{std::filesystem::path(nul), {}, {}},
       "program path holds a NUL character"},
      {"NUL in an argument", with([&](ChildSpec& c) { c.args = {to_os("fine"), nul}; }),
       "argument holds a NUL character"},
      {"NUL in a value", with([&](ChildSpec& c) { c.env_edits = {{"APIC_PLATFORM_TEST", nul}}; }),
       "environment value holds a NUL character"},
      {"empty name", with([](ChildSpec& c) { c.env_edits = {set("", "x")}; }),
       "invalid environment variable name \"\""},
      {"'=' in a name", with([](ChildSpec& c) { c.env_edits = {unset("A=B")}; }),
       "invalid environment variable name \"A=B\""},
      {"NUL in a name", with([](ChildSpec& c) { c.env_edits = {unset(std::string("A\0B", 3))}; }),
       "invalid environment variable name \"A\\0B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Child::spawn(c.child_spec);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "started";
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << error.what();
      EXPECT_EQ(error.context(), "starting " + display(c.child_spec.program)) << error.what();
      // The diagnostic has no "os error" number, unlike one made from an errno value.
      EXPECT_EQ(error.diagnostic(), c.diagnostic + " (invalid input)");
    }
  }
}

TEST(Child, DestroyingAnUnwaitedChildEndsIt) {
  // The child reads its input until the end, which never comes while this Child lives.
  Child child = Child::spawn(platform_child({"wait"}));
  // A line from the child shows that it is running before its ownership moves on.
  std::string line;
  char c = 0;
  while (child.stdout_pipe().read(std::span<char>(&c, 1)) == 1 && c != '\n') line += c;
  EXPECT_FALSE(line.empty());
  Child moved = std::move(child);
  // Both destructors run here; the moved-from one must do nothing and the other must not hang.
}

TEST(Child, ManyAtOnceFromSeveralThreads) {
  // A pipe end leaked into a sibling child would keep a stream open and hang its reader.
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread can write its own element without a lock and no
  // element moves.
  std::vector<std::string> outputs(8);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::string input = "child " + std::to_string(i) + "\n";
      try {
        const auto result = run_spec(platform_child({"echo"}), input);
        // An element stays empty if the child failed or its stderr differed, and the comparison
        // after the joins then reports it.
        if (result.status.success() && result.err == input) outputs[i] = result.out;
      } catch (const IoError& error) {
        // An exception that left the thread's function would end the whole test program; its text
        // is kept as the output instead.
        outputs[i] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < outputs.size(); ++i)
    EXPECT_EQ(outputs[i], "child " + std::to_string(i) + "\n");
}

// The time limit ends the child's whole tree, here a grandchild in the child's process group (its
// job on Windows) that holds both streams, so that without the limit the run would wait for it.
// This program is the subreaper of nothing: the group alone has to reach the grandchild.
TEST(RunChild, ATimeLimitEndsAGrandchildThatHoldsTheStreams) {
  const ChildRun run =
      run_child(platform_child({"leave-grandchild"}), std::nullopt, std::chrono::seconds(1));
  EXPECT_TRUE(run.timed_out);
  // What was read before the limit struck is kept; here it is the grandchild's id.
  const std::string out(run.out.view());
  // Has to stop the test, since std::stoul throws on empty text.
  ASSERT_FALSE(out.empty());
  const auto grandchild = static_cast<std::uint32_t>(std::stoul(out));
  EXPECT_TRUE(testing_support::all_ended({grandchild})) << grandchild;
}

}  // namespace
}  // namespace platform
