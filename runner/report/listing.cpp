/*
 * Builds the plain text of a listing as strings that the caller writes: a line for each entry,
 * then a closing line of counts.
 */
#include "runner/report/listing.h"

#include <string_view>

namespace runner {
namespace {

std::string count_text(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  // Only exactly one is singular, so zero reads "0 tests".
  if (count != 1) text += 's';
  return text;
}

}  // namespace

std::string plain_listing_entry(const CheckRecord& check) {
  return std::string(check.name) + (check.bench_body != nullptr ? ": benchmark\n" : ": test\n");
}

std::string plain_listing_counts(const ListCounts& counts) {
  std::string text;
  if (counts.tests != 0 || counts.benchmarks != 0) text += "\n";
  return text + count_text(counts.tests, "test") + ", " +
         count_text(counts.benchmarks, "benchmark") + "\n";
}

}  // namespace runner
