// Running the check program against the fixture hook, and reading its report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/programs.h"

namespace testing_support {

/// The check program run once: with the fixture hook as tolv, a private temporary directory, and
/// the caller's extra variables.
struct CheckProgramRun {
  ProgramRun run;
  /// Scratch homes or other files left in the private temporary directory afterwards.
  std::vector<std::string> leftovers;
};

/// What else a run of the check program may need.
struct CheckProgramSetup {
  /// The private temporary directory, which the caller may prepare and inspect; a fresh one,
  /// removed afterwards, when null.
  const TempDir* temp = nullptr;
  /// POSIX: the limit of open descriptors that the program starts with.
  std::optional<unsigned> open_file_limit;
  /// The program runs without root's privileges (see as_unprivileged), in a temporary directory
  /// handed to it; when the test runs as root, a prepared `temp` is handed over as it stands.
  bool unprivileged = false;
};

/// How the check program is started for a test: with the fixture hook as tolv, `temp` as the
/// temporary directory, the runner's own variables cleared, then the caller's edits.
platform::ChildSpec check_program_spec(const std::vector<std::string>& args,
                                       const std::filesystem::path& temp,
                                       const std::vector<platform::EnvEdit>& edits);

CheckProgramRun run_check_program(const std::vector<std::string>& args,
                                  std::vector<platform::EnvEdit> edits = {},
                                  const CheckProgramSetup& setup = {});

/// Replaces the varying parts of a report: the thread id in failure heads becomes "TID" and the
/// run's duration "finished in N.NNs".
std::string normalise(std::string text);

/// "{file}:{line}:{column}" of the first call of `callee` from the start of the line of the
/// source that first holds `snippet` on (the same line or a later one), as failure reports show
/// it.
std::string fail_position(std::string_view source, std::string_view snippet,
                          std::string_view callee = "fail");

/// The failure report of a check, as it stands in the captured output (after normalise).
std::string failure_report(std::string_view check, std::string_view position,
                           std::string_view message, bool with_note = true);

/// The escape sequences that stand in for the colour marks of a transcript: <red>, <green> and
/// <yellow> open a coloured word, </> ends it. All empty (the default): the plain report.
struct Palette {
  std::string red;
  std::string green;
  std::string yellow;
  std::string reset;
};

/// Section `name` ("pretty", "terse") of the golden transcript of the four checks run against
/// the fixture hook (tests/fixtures/four_check_run.txt), as normalise leaves the report: the
/// startup check's failure position filled in, the colour marks replaced by `palette`'s
/// sequences. A section that is not there fails the calling test.
std::string four_check_run(std::string_view name, const Palette& palette = {});

/// The pretty report of one selected check out of the four that failed with `captured`.
std::string single_failure_report(std::string_view check, std::string_view captured);

}  // namespace testing_support
