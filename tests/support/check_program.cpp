/*
 * Runs the auto_pick_integration program in a controlled environment and builds the texts that its
 * report is compared with. run_check_program takes the specification from check_program_spec,
 * adapts it to the setup, runs it and then lists what is left in the temporary directory. The
 * expected texts hold the placeholders that normalise puts into a real report, so output has to
 * pass through normalise before it is compared with them. four_check_run gets its failure position
 * from fail_position, which reads the check's source, so the expectation follows edits to that
 * source.
 */
#include "support/check_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <utility>

#include "platform/system.h"

namespace testing_support {

platform::ChildSpec check_program_spec(const std::vector<std::string>& args,
                                       const std::filesystem::path& temp,
                                       const std::vector<platform::EnvEdit>& edits) {
  const std::string temp_text = platform::display(temp);
  // POSIX programs look for their temporary directory in TMPDIR, Windows ones in TMP and TEMP, so
  // all three name the same place.
  std::vector<platform::EnvEdit> all = {
      set("CHECK_BIN_EXE_tolv", platform::display(program("fixture_hook"))),
      set("TMPDIR", temp_text),
      set("TMP", temp_text),
      set("TEMP", temp_text),
      unset("CHECK_THREADS"),
      unset("CHECK_NOCAPTURE"),
      unset("CHECK_BACKTRACE"),
      unset("CHECK_ALLOW_EXPERIMENTAL"),
      unset("CHECK_SHUFFLE"),
      unset("CHECK_SHUFFLE_SEED"),
      unset("CHECK_HOOK_TIMEOUT")};
  all.insert(all.end(), edits.begin(), edits.end());
  platform::ChildSpec child_spec;
  child_spec.program = program("auto_pick_integration");
  for (const auto& arg : args) child_spec.args.push_back(platform::to_os(arg));
  child_spec.env_edits = std::move(all);
  return child_spec;
}

CheckProgramRun run_check_program(const std::vector<std::string>& args,
                                  std::vector<platform::EnvEdit> edits,
                                  const CheckProgramSetup& setup) {
  // Declared at function level so that a directory made here lasts until its leftovers have been
  // listed; it stays empty when the caller brings one.
  std::optional<TempDir> own_temp;
  if (setup.temp == nullptr) own_temp.emplace();
  const TempDir& temp = setup.temp != nullptr ? *setup.temp : *own_temp;
  platform::ChildSpec child_spec = check_program_spec(args, temp.path(), edits);
  // The directory is handed over before the start, as the program has to write there without
  // root's privileges. The descriptor limit is then put on the specification that results, so the
  // two settings combine.
  if (setup.unprivileged) {
    hand_to_unprivileged(temp.path());
    child_spec = as_unprivileged(child_spec);
  }
  if (setup.open_file_limit) child_spec = with_open_file_limit(child_spec, *setup.open_file_limit);
  CheckProgramRun result{run_spec(child_spec), {}};
  // Lists the top level only, in no particular order. Files that the caller put into a prepared
  // directory are listed too if they are still there.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    result.leftovers.push_back(entry.path().filename().string());
  }
  return result;
}

std::string normalise(std::string text) {
  // For example "' (4711) panicked at " becomes "' (TID) panicked at ", and below "finished in
  // 0.03s" becomes "finished in N.NNs".
  text = std::regex_replace(text, std::regex(R"(' \(\d+\) panicked at )"), "' (TID) panicked at ");
  return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in N.NNs");
}

std::string fail_position(std::string_view source, std::string_view snippet,
                          std::string_view callee) {
  const std::string text = read_file(std::filesystem::path(APIC_SOURCE_DIR) / source);
  const std::size_t at = text.find(snippet);
  if (at == std::string::npos) return "snippet not found: " + std::string(snippet);
  // On the first line rfind finds nothing and returns npos; adding 1 wraps it to 0, the start of
  // the text.
  const std::size_t line_start = text.rfind('\n', at) + 1;
#if defined(__clang__)
  // clang records a call where the called name starts, GCC at its opening parenthesis.
  const std::size_t call = text.find(callee, line_start);
#else
  // For a line that reads `  fail("x")` this gives column 7, the parenthesis, where the clang
  // branch gives column 3.
  const std::size_t call = text.find('(', text.find(callee, line_start));
#endif
  // Searched again from the call, which may stand on a later line than the snippet.
  const std::size_t call_line_start = text.rfind('\n', call) + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < call_line_start; ++i) line += text[i] == '\n';
  return std::string(source) + ":" + std::to_string(line) + ":" +
         std::to_string(call - call_line_start + 1);
}

std::string failure_report(std::string_view check, std::string_view position,
                           std::string_view message, bool with_note) {
  std::string report = "\nthread '" + std::string(check) + "' (TID) panicked at " +
                       std::string(position) + ":\n" + std::string(message) + "\n";
  if (with_note) {
    report += "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  return report;
}

std::string four_check_run(std::string_view name, const Palette& palette) {
  const std::string file = read_file(APIC_FOUR_CHECK_RUN);
  const std::string header = "\n== " + std::string(name) + "\n";
  const std::size_t header_at = file.find(header);
  if (header_at == std::string::npos) {
    ADD_FAILURE() << "no section " << name << " in " << APIC_FOUR_CHECK_RUN;
    return {};
  }
  // The section's lines end with the line end before the next header.
  const std::size_t start = header_at + header.size();
  // The search starts at the header's own line end, so an empty section with the next header right
  // after it ends there.
  const std::size_t next = file.find("\n==", start - 1);
  // The line end at `next` is kept: with start 10 and next 25 the section is the 16 characters
  // from 10 to 25. The last section runs to the end of the file.
  const std::string_view section =
      std::string_view(file).substr(start, next == std::string::npos ? next : next + 1 - start);
  const std::string position =
      fail_position("checks/auto_pick_integration.cpp", "expected stdout to contain");
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"{position}", position},
      {"<red>", palette.red},
      {"<green>", palette.green},
      {"<yellow>", palette.yellow},
      {"</>", palette.reset}};
  std::string text;
  // One pass from left to right: a mark is replaced whole and skipped, any other character is
  // copied. Inserted text is not scanned again, so a mark inside it would stay as it is.
  for (std::size_t at = 0; at < section.size();) {
    const auto mark = std::find_if(replacements, std::end(replacements), [&](const auto& r) {
      return section.substr(at).starts_with(r.first);
    });
    if (mark == std::end(replacements)) {
      text += section[at++];
    } else {
      text += mark->second;
      at += mark->first.size();
    }
  }
  return text;
}

// One check run and three filtered out make up the four. `captured` goes in unchanged; a text from
// failure_report brings its own line ends at both sides, and these show as further empty lines.
std::string single_failure_report(std::string_view check, std::string_view captured) {
  const std::string name(check);
  return "\nrunning 1 test\ntest " + name + " ... FAILED\n\nfailures:\n\n---- " + name +
         " stdout ----\n" + std::string(captured) + "\n\nfailures:\n    " + name +
         "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 3 filtered out; "
         "finished in N.NNs\n\n";
}

}  // namespace testing_support
