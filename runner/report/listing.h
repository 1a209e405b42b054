// The plain listing of --list, which the console formats and the JUnit report share.
#pragma once

#include <string>

#include "runner/check.h"
#include "runner/report/report.h"

namespace runner {

/// "{name}: test" or "{name}: benchmark", and a line end.
std::string plain_listing_entry(const CheckRecord& check);

/// After the entries: a blank line when anything was listed, then "{n} test(s), {m}
/// benchmark(s)" and a line end.
std::string plain_listing_counts(const ListCounts& counts);

}  // namespace runner
