// The JUnit report: the run as one JUnit XML document, for tools that collect test results.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runner/output.h"
#include "runner/report/report.h"

namespace runner {

/// Makes the JUnit report writing to `out`, which must outlive it. run_start writes the XML
/// declaration; nothing else is written until run_finish, which writes the rest of the document
/// from the run state's completed checks in one write, on the same line, ending with the
/// document's only line end. With `show_output`, passing checks carry their captured output too.
/// Handlers throw what `out` throws (platform::IoError). Its listing is the plain one.
std::unique_ptr<Report> make_junit_report(bool show_output, Output& out);

/// The class name and test name of a check: "integration" and the name for an integration check;
/// for a unit check the name split at its last "::" ("(root)" when it has none); for a document
/// example the two sides of " - ", trimmed ("unknown" and the whole name when the name does not
/// split into exactly two); "unknown" and the name for an unspecified kind.
std::pair<std::string, std::string> junit_names(const CheckRecord& check);

/// Text for an attribute value: read as UTF-8 (U+FFFD for what is not), U+FFFD for what XML 1.0
/// forbids, and & < " line feed, carriage return and tab as character references.
std::string junit_attribute(std::string_view text);

/// Captured output as CDATA sections: read as UTF-8, U+FFFD for what XML 1.0 forbids, "]]>" and
/// "<?" split across sections, each line feed as "&#xA;" between sections, empty sections
/// dropped, all wrapped in "<![CDATA[" ... "]]>". The result holds no line end.
std::string junit_output_block(std::string_view captured);

}  // namespace runner
