// Outside readers that judge the machine-readable reports: xmllint against the JUnit schema, the
// JUnit reader that Debian packages for Python (python3-junitparser), and Python's json module for
// the JSON event stream. They run on the Linux side only; under Wine, and where a tool is
// missing, they say why they did not run, and under CI (CI=true) a missing tool is a failure.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// A test case of a JUnit document as a reader takes it. Texts are what the reader hands on, with
/// references and sections resolved.
struct JunitCase {
  std::string class_name;
  std::string name;
  std::string outcome = "passed";  // or "failure", "skipped", "error"
  std::string type;                // the outcome element's type, "" without one
  std::optional<std::string> message;  // its message, "" without one; nothing: not compared
  std::optional<std::string> out;      // the text of system-out, "" without any; nothing: not compared
  std::optional<double> time;          // seconds; nothing: not compared
};

/// The one test suite of a JUnit document as a reader takes it.
struct JunitSuite {
  std::string name = "test";
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  std::vector<JunitCase> cases;  // in any order
};

void PrintTo(const JunitCase& c, std::ostream* os);

/// Judges a JUnit document as the tools that consume it do. Validates `document` with
/// `xmllint --noout --schema` against the project's JUnit schema (tests/fixtures/junit.xsd), then
/// reads it with python3-junitparser and compares the suite's name and counts and every test case
/// with `expected`, adding a test failure for each difference. `normalise`, when given, is applied
/// to the texts read (messages and output) before they are compared. Returns why it could not
/// judge here, or "" when it did. Call it after the byte comparisons, and skip with the reason at
/// the end.
std::string expect_junit(std::string_view document, const JunitSuite& expected,
                         const std::function<std::string(std::string)>& normalise = {});

/// Whether the JUnit schema accepts `document`; nothing where xmllint cannot run here.
std::optional<bool> junit_schema_accepts(std::string_view document);

/// Reads every line of `lines` with Python's json module (strict UTF-8, no duplicate keys), adding
/// a test failure when a line is not a JSON object or the text does not end in a line end. When
/// `values` is given, it receives per line the value of member `key`: a string as its UTF-8
/// text, anything else in its JSON form, std::nullopt when the line has no such member. Returns
/// why it could not read here, or "" when it did.
std::string expect_json_lines(std::string_view lines, std::string_view key = {},
                              std::vector<std::optional<std::string>>* values = nullptr);

}  // namespace testing_support
