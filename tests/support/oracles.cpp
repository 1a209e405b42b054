#include "support/oracles.h"

#include <gtest/gtest.h>


#include "platform/error.h"
#include "platform/system.h"
#include "support/programs.h"

namespace testing_support {
namespace {

// The oracles are Linux programs; a Windows test program under Wine cannot start them.
std::string unavailable_here() {
  if (platform::exe_suffix() == ".exe") {
    return "the oracles (xmllint, python3) run on the Linux side only; the byte comparisons ran";
  }
  return {};
}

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

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
  }
  return bytes;
}

// xmllint's verdict on a document against the project's JUnit schema; nothing where it cannot run.
std::optional<ProgramRun> validate_junit(std::string_view document) {
  if (!unavailable_here().empty()) return std::nullopt;
  return try_run("xmllint", {"--noout", "--schema", APIC_JUNIT_SCHEMA, "-"}, document);
}

}  // namespace

std::string expect_valid_junit(std::string_view document) {
  if (std::string reason = unavailable_here(); !reason.empty()) return reason;
  const auto run = validate_junit(document);
  if (!run) return "xmllint cannot be started (Debian: libxml2-utils); not validated";
  EXPECT_EQ(run->status.code, 0u) << "xmllint: " << run->err << "\ndocument:\n" << document;
  return {};
}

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
  const auto run = try_run("python3", {"-c", std::string(kScript), std::string(key)}, lines);
  if (!run) return "python3 cannot be started; the JSON lines were not read";
  EXPECT_EQ(run->status.code, 0u) << "python3: " << run->err << "\nlines:\n" << lines;
  if (values != nullptr) {
    values->clear();
    std::size_t at = 0;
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
