// Outside readers that judge the machine-readable reports: xmllint against the JUnit schema, and
// Python's json module for the JSON event stream. They run on the Linux side only; under Wine,
// and where a tool or the schema is missing, they say why they did not run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// Validates `document` with `xmllint --noout --schema` against the project's JUnit schema
/// (tests/fixtures/junit.xsd), adding a test failure with xmllint's complaint and the document
/// when it is not valid. Returns why it could not validate here, or
/// "" when it did. Call it after the byte comparisons, and skip with the reason at the end.
std::string expect_valid_junit(std::string_view document);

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
