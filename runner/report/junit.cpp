/*
 * Writes a run as one XML document, built in memory once the run is over. run_start puts out the
 * XML declaration, and run_finish then walks the state's completed checks, with append_case adding
 * a testcase element for each that was not ignored. A listing takes another path: plain text
 * without any XML, flushed at its end. The free functions choose a case's names and make texts fit
 * for attributes and CDATA sections.
 */
#include "runner/report/junit.h"
#include "text/xml.h"

#include "runner/report/figures.h"
#include "runner/report/listing.h"

namespace runner {
namespace {

// Blank or empty text gives an empty view. Otherwise the second search is sure to find something,
// since the first did, so the length cannot wrap: "  ab " has its first letter at 2 and its last
// at 3, giving length 2.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

class JunitReport final : public Report {
 public:
  JunitReport(bool show_output, Output& out) : show_output_(show_output), out_(out) {}

  void run_start(std::size_t, std::optional<std::uint64_t>) override {
    out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out_.flush();
  }

  void run_finish(const RunState& state) override {
    // The counts are attributes of the opening tag, so they must be known before the first case is
    // added; they come from the run state rather than from the loop below.
    std::string document =
        "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
        "errors=\"0\" failures=\"" +
        std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) +
        "\" skipped=\"" + std::to_string(state.ignored) + "\" >";
    for (const CompletedCheck& completed : state.completed) append_case(document, completed);
    document += "<system-out/><system-err/></testsuite></testsuites>\n";
    out_.write(document);
    out_.flush();
  }

  // A listing is for people: it reads as the pretty format's.
  void list_entry(const CheckRecord& check) override { out_.write(plain_listing_entry(check)); }
  void list_finish(const ListCounts& counts) override {
    out_.write(plain_listing_counts(counts));
    out_.flush();
  }

 private:
  void append_case(std::string& document, const CompletedCheck& completed) const {
    const CheckOutcome& outcome = completed.outcome;
    if (outcome.kind == CheckOutcome::Kind::Ignored) return;  // counted in "skipped" only

    const auto [class_name, test_name] = junit_names(completed.record);
    // Leaves the start tag open: each outcome below ends it, with "/>" when nothing goes inside or
    // ">" when an element follows. The time attribute is always present, and a check without a
    // measured duration gets 0.
    document += "<testcase classname=\"" + junit_attribute(class_name) + "\" name=\"" +
                junit_attribute(test_name) + "\" time=\"" +
                seconds_value(completed.exec_time.value_or(std::chrono::nanoseconds(0))) + "\"";
    const bool has_output = !completed.captured.empty();
    switch (outcome.kind) {
      case CheckOutcome::Kind::Passed:
        if (has_output && show_output_) {
          document +=
              "><system-out>" + junit_output_block(completed.captured) + "</system-out></testcase>";
        } else {
          document += "/>";
        }
        return;
      case CheckOutcome::Kind::Failed:
      case CheckOutcome::Kind::FailedWithMessage:
        document += ">";
        if (outcome.kind == CheckOutcome::Kind::Failed) {
          document += "<failure type=\"assert\"/>";
        } else {
          // The message sits in an attribute, where an XML parser turns raw line breaks into
          // spaces; as character references they survive.
          document +=
              "<failure message=\"" + junit_attribute(outcome.message) + "\" type=\"assert\"/>";
        }
        if (has_output) {
          document += "<system-out>" + junit_output_block(completed.captured) + "</system-out>";
        }
        document += "</testcase>";
        return;
      case CheckOutcome::Kind::TimeLimitExceeded:
        document += "><failure type=\"timeout\"/></testcase>";
        return;
      case CheckOutcome::Kind::BenchResult:
        // This program's table holds no benchmark; a measured one reads as a passed case.
        document += "/>";
        return;
      case CheckOutcome::Kind::Ignored: return;
    }
  }

  const bool show_output_;
  Output& out_;
  std::vector<CompletedCheck> results_;
};

}  // namespace

std::pair<std::string, std::string> junit_names(const CheckRecord& check) {
  const std::string_view name = check.name;
  switch (check.kind) {
    case CheckKind::IntegrationCheck: return {"integration", std::string(name)};
    case CheckKind::UnitCheck: {
      // All parts but the last, joined again, are what comes before the last separator.
      const std::size_t last = name.rfind("::");
      // "a::b::c" has its last separator at 4, giving class "a::b" and test "c"; the 2 added below
      // skips the separator itself.
      if (last == std::string_view::npos) return {"(root)", std::string(name)};
      return {std::string(name.substr(0, last)), std::string(name.substr(last + 2))};
    }
    case CheckKind::DocExample: {
      constexpr std::string_view kSeparator = " - ";
      const std::size_t at = name.find(kSeparator);
      // A second separator makes the split ambiguous, so "a - b - c" keeps its whole name under
      // "unknown", while "guide - add" gives "guide" and "add".
      if (at != std::string_view::npos &&
          name.find(kSeparator, at + kSeparator.size()) == std::string_view::npos) {
        return {std::string(trim(name.substr(0, at))),
                std::string(trim(name.substr(at + kSeparator.size())))};
      }
      return {"unknown", std::string(name)};
    }
    case CheckKind::Unspecified: break;
  }
  return {"unknown", std::string(name)};
}

std::string junit_attribute(std::string_view text) { return text::xml_attribute(text); }

std::string junit_output_block(std::string_view captured) {
  return text::xml_cdata_block(captured);
}

std::unique_ptr<Report> make_junit_report(bool show_output, Output& out) {
  return std::make_unique<JunitReport>(show_output, out);
}

}  // namespace runner
