/*
 * Hands reports to outside programs on standard input and turns their answers into test failures.
 * A JUnit document goes through xmllint first, then through a Python script whose line-based
 * answer is parsed back into suites and compared with the expected one; JSON lines take a similar
 * route through a script of their own. Texts travel in hexadecimal, so spaces and line ends inside
 * them cannot break the line format. The functions that judge return a reason only when a tool did
 * not run; differences are recorded as test failures and come back as an empty string.
 */
#include "support/oracles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/system.h"
#include "support/programs.h"

namespace testing_support {
namespace {

// The oracles are Linux programs; a Windows test program under Wine cannot start them.
std::string unavailable_here() {
  if (platform::exe_suffix() == ".exe") {
    return "the oracles (xmllint, python3) run on the Linux side only; the byte comparisons ran";
  }
  // An empty reason tells the callers to go on and try the tools.
  return {};
}

// Nothing means that the run threw an IoError, such as for a program that is not installed. A
// program that ran and failed still gives a result, with its exit code and error text for the
// caller to judge.
std::optional<ProgramRun> try_run(const std::string& program, std::vector<std::string> args,
                                  std::string_view input) {
  platform::ChildSpec command;
  command.program = program;
  for (const auto& arg : args) command.args.push_back(platform::to_os(arg));
  try {
    return run_spec(command, input);
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
}

// Takes lower-case digits only, as Python's hex() writes them, and checks nothing: 'c' gives 99 -
// 97 + 10 = 12.
int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Each pair of digits makes one byte: "c3a9" gives 12 * 16 + 3 = 195 and 10 * 16 + 9 = 169, the
// UTF-8 of one accented letter. A single digit left at the end is dropped.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
  }
  return bytes;
}

// Why an oracle that this machine should have did not run: a failure under CI, which installs
// them all; elsewhere the reason to skip with.
std::string missing_oracle(std::string reason) {
  // ADD_FAILURE does not leave the function, so the caller gets the reason under CI too.
  if (platform::env_get_text("CI") == "true") ADD_FAILURE() << reason;
  return reason;
}

// xmllint's verdict on a document against the project's JUnit schema; nothing where it cannot run.
std::optional<ProgramRun> validate_junit(std::string_view document) {
  // Callers that must tell the wrong platform from a missing xmllint have to ask unavailable_here
  // themselves first, since both give nothing here.
  if (!unavailable_here().empty()) return std::nullopt;
  return try_run("xmllint", {"--noout", "--schema", APIC_JUNIT_SCHEMA, "-"}, document);
}

// Debian's Python modules belong to Debian's own interpreter, which need not be the first python3
// on PATH: the first of the two that can import the JUnit reader, or nothing.
const std::optional<std::string>& python_with_junitparser() {
  // The search starts up to two interpreters, so it runs once per test program; the static keeps
  // its result, also when none was found.
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
      const auto run = try_run(python, {"-c", "import junitparser"}, {});
      if (run && run->status.code == 0) return python;
    }
    return std::nullopt;
  }();
  return found;
}

// One line for the suite, "suite NAME TESTS FAILURES ERRORS SKIPPED", then one a test case,
// "case CLASS NAME TIME OUTCOME TYPE MESSAGE OUT"; texts as "x" and their UTF-8 in hexadecimal, a
// missing count as -1.
constexpr std::string_view kJunitReader =
    "import sys\n"
    "from junitparser import JUnitXml, TestSuite\n"
    "def text(value): return 'x' + (value or '').encode('utf-8').hex()\n"
    "def count(value): return -1 if value is None else value\n"
    "document = JUnitXml.fromstring(sys.stdin.buffer.read())\n"
    "suites = [document] if isinstance(document, TestSuite) else list(document)\n"
    "for suite in suites:\n"
    "    print('suite', text(suite.name), count(suite.tests), count(suite.failures),\n"
    "          count(suite.errors), count(suite.skipped))\n"
    "    for case in suite:\n"
    "        results = list(case.result)\n"
    "        if len(results) > 1: sys.exit('%s: %d outcomes' % (case.name, len(results)))\n"
    "        outcome = type(results[0]).__name__.lower() if results else 'passed'\n"
    "        kind = results[0].type if results else None\n"
    "        message = results[0].message if results else None\n"
    "        print('case', text(case.classname), text(case.name), repr(case.time), outcome,\n"
    "              text(kind), text(message), text(case.system_out))\n";

// The leading "x" keeps an empty text visible as a token of its own. Without it, the extraction
// would skip the blank and take the next field, shifting the rest of the line.
std::string read_text(std::istream& in) {
  std::string token;
  in >> token;
  if (token.empty() || token[0] != 'x') {
    ADD_FAILURE() << "the JUnit reader's answer holds \"" << token << "\" where a text belongs";
    return {};
  }
  return from_hex(std::string_view(token).substr(1));
}

// What the reader's answer says, suite by suite.
std::vector<JunitSuite> read_answer(const std::string& answer) {
  std::vector<JunitSuite> suites;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "suite") {
      JunitSuite& suite = suites.emplace_back();
      suite.name = read_text(in);
      long long counts[4] = {};
      for (long long& count : counts) in >> count;
      // A count that the document lacks arrives as -1. It has to be reported before the casts
      // below, which would turn it into a huge unsigned number.
      for (const long long count : counts) EXPECT_GE(count, 0) << "a count is missing: " << line;
      suite.tests = static_cast<std::size_t>(counts[0]);
      suite.failures = static_cast<std::size_t>(counts[1]);
      suite.errors = static_cast<std::size_t>(counts[2]);
      // A case line needs a suite to belong to; one that comes before the first suite line is
      // reported as an unexpected answer.
      suite.skipped = static_cast<std::size_t>(counts[3]);
    } else if (what == "case" && !suites.empty()) {
      JunitCase& c = suites.back().cases.emplace_back();
      c.class_name = read_text(in);
      c.name = read_text(in);
      // If the time is no number, such as Python's None, the extraction fails and the stream
      // yields nothing more. The read_text calls below then get empty tokens and add the failures.
      double time = -1;
      in >> time;
      c.time = time;
      in >> c.outcome;
      c.type = read_text(in);
      c.message = read_text(in);
      c.out = read_text(in);
    } else {
      ADD_FAILURE() << "the JUnit reader answered: " << line;
    }
  }
  return suites;
}

// Both sides are sorted this way, so cases can be compared by index whatever their order in the
// document. The sort is stable: cases that share class and name keep their relative order and are
// paired first with first.
void sort_by_name(std::vector<JunitCase>& cases) {
  std::stable_sort(cases.begin(), cases.end(), [](const JunitCase& a, const JunitCase& b) {
    return std::tie(a.class_name, a.name) < std::tie(b.class_name, b.name);
  });
}

// Reads `document` with python3-junitparser and compares what it read with `expected`.
std::string expect_read_back(std::string_view document, JunitSuite expected,
                             const std::function<std::string(std::string)>& normalise) {
  const std::optional<std::string>& python = python_with_junitparser();
  if (!python) {
    return missing_oracle(
        "no python3 can import junitparser (Debian: python3-junitparser, a module of "
        "/usr/bin/python3); the JUnit document was not read back");
  }
  const auto run = try_run(*python, {"-c", std::string(kJunitReader)}, document);
  if (!run) return missing_oracle(*python + " cannot be started; the JUnit document was not read");
  // A failed reader does not end the comparison here; whatever it printed is still parsed, and the
  // suite count below stops it when nothing useful came.
  EXPECT_EQ(run->status.code, 0u) << "junitparser: " << run->err << "\ndocument:\n" << document;
  std::vector<JunitSuite> suites = read_answer(run->out);
  if (suites.size() != 1) {
    ADD_FAILURE() << "the JUnit reader found " << suites.size() << " test suites in\n" << document;
    // The reason stays empty because the reader did run, so the caller must not skip; the failure
    // is already recorded.
    return {};
  }
  JunitSuite& got = suites.front();
  EXPECT_EQ(got.name, expected.name);
  EXPECT_EQ(got.tests, expected.tests);
  EXPECT_EQ(got.failures, expected.failures);
  EXPECT_EQ(got.errors, expected.errors);
  EXPECT_EQ(got.skipped, expected.skipped);
  // The loop below indexes both lists with one counter, so lists of different length must not
  // reach it.
  if (got.cases.size() != expected.cases.size()) {
    ADD_FAILURE() << "the JUnit reader found " << got.cases.size() << " test cases, not "
                  << expected.cases.size() << ", in\n" << document;
    return {};
  }
  sort_by_name(got.cases);
  sort_by_name(expected.cases);
  for (std::size_t i = 0; i < got.cases.size(); ++i) {
    JunitCase& read = got.cases[i];
    const JunitCase& want = expected.cases[i];
    // Names the expected case in each failure of this round, in the form that PrintTo gives it.
    SCOPED_TRACE(::testing::PrintToString(want));
    // Only the texts read are changed, so the expected ones must already be in normalised form.
    // The dereferences rely on read_answer, which sets message, output and time for every case.
    if (normalise) {
      read.message = normalise(*read.message);
      read.out = normalise(*read.out);
    }
    EXPECT_EQ(read.class_name, want.class_name);
    EXPECT_EQ(read.name, want.name);
    EXPECT_EQ(read.outcome, want.outcome);
    EXPECT_EQ(read.type, want.type);
    if (want.message) {
      EXPECT_EQ(read.message, want.message);
    }
    if (want.out) {
      EXPECT_EQ(read.out, want.out);
    }
    if (want.time) {
      EXPECT_DOUBLE_EQ(*read.time, *want.time);
    } else {
      // Without an expected time the case must still carry one that is not negative.
      EXPECT_GE(*read.time, 0.0);
    }
  }
  return {};
}

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of JunitCase.
void PrintTo(const JunitCase& c, std::ostream* os) {
  *os << "test case " << c.class_name << " / " << c.name << ": " << c.outcome;
}

// The platform is checked first, because validate_junit's empty result would otherwise count as a
// missing xmllint, a failure under CI. A document that breaks the schema is still read back, so
// one run shows both kinds of findings.
std::string expect_junit(std::string_view document, const JunitSuite& expected,
                         const std::function<std::string(std::string)>& normalise) {
  if (std::string reason = unavailable_here(); !reason.empty()) return reason;
  const auto run = validate_junit(document);
  if (!run) return missing_oracle("xmllint cannot be started (Debian: libxml2-utils)");
  EXPECT_EQ(run->status.code, 0u) << "xmllint: " << run->err << "\ndocument:\n" << document;
  return expect_read_back(document, expected, normalise);
}

// Adds no test failure for a rejected document, so a test can pass one that the schema is meant to
// refuse.
std::optional<bool> junit_schema_accepts(std::string_view document) {
  const auto run = validate_junit(document);
  if (!run) return std::nullopt;
  return run->status.code == 0;
}

std::string expect_json_lines(std::string_view lines, std::string_view key,
                              std::vector<std::optional<std::string>>* values) {
  if (std::string reason = unavailable_here(); !reason.empty()) return reason;
  // One answer line per input line: "-" without the member, "s" and the UTF-8 of a string in
  // hexadecimal, "j" and the JSON form of any other value.
  static constexpr std::string_view kScript =
      "import json, sys\n"
      "def no_duplicates(pairs):\n"
      "    keys = [k for k, _ in pairs]\n"
      "    if len(keys) != len(set(keys)): raise ValueError('duplicate key')\n"
      "    return dict(pairs)\n"
      "data = sys.stdin.buffer.read()\n"
      "if not data.endswith(b'\\n'): sys.exit('the text does not end in a line end')\n"
      "for number, raw in enumerate(data[:-1].split(b'\\n'), 1):\n"
      "    try:\n"
      "        obj = json.loads(raw.decode('utf-8'), object_pairs_hook=no_duplicates)\n"
      "    except ValueError as error:\n"
      "        sys.exit('line %d: %s' % (number, error))\n"
      "    if not isinstance(obj, dict): sys.exit('line %d is not an object' % number)\n"
      "    key = sys.argv[1]\n"
      "    if key not in obj: print('-')\n"
      "    elif isinstance(obj[key], str): print('s' + obj[key].encode('utf-8').hex())\n"
      "    else: print('j' + json.dumps(obj[key]))\n";
  // With -c, Python puts the first argument after the script in sys.argv[1], where the script
  // looks for the key.
  const auto run = try_run("python3", {"-c", std::string(kScript), std::string(key)}, lines);
  if (!run) return missing_oracle("python3 cannot be started; the JSON lines were not read");
  EXPECT_EQ(run->status.code, 0u) << "python3: " << run->err << "\nlines:\n" << lines;
  // On the early returns above, the caller's vector keeps its old content. The script stops at the
  // first bad line, so after a failure the vector can hold fewer entries than there are lines.
  if (values != nullptr) {
    values->clear();
    std::size_t at = 0;
    // Takes only answers closed by a line end. For "s6869", "-" and "j5" on three lines, the
    // vector receives the text "hi", nothing, and "5".
    for (std::size_t end; (end = run->out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string_view answer = std::string_view(run->out).substr(at, end - at);
      if (answer == "-") {
        values->push_back(std::nullopt);
      } else if (answer.starts_with('s')) {
        values->push_back(from_hex(answer.substr(1)));
      } else {
        values->push_back(std::string(answer.substr(1)));
      }
    }
  }
  return {};
}

}  // namespace testing_support
