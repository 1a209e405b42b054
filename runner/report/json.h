// The JSON event stream: a JSON object per line for every run event, for programs that follow a
// run as it goes.
#pragma once

#include <memory>

#include "runner/output.h"
#include "runner/report/report.h"

namespace runner {

/// Makes the JSON event stream writing to `out`, which must outlive it. Every event (the
/// listing's included) writes one whole line in one write and flushes it, so a reader of a pipe
/// sees each check start while it runs. Lines follow fixed templates ("{ ", members joined by
/// ", ", " }"); texts are read as UTF-8 (U+FFFD for what is not) and escaped. With
/// `show_output`, passing checks carry their captured output too. Handlers throw what `out`
/// throws (platform::IoError).
std::unique_ptr<Report> make_json_report(bool show_output, Output& out);

}  // namespace runner
