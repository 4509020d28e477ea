#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sb::e2e {

// What a test expects of one console line of the service: its level, its
// message and some of its fields as they are printed ("key=value").
struct LogEvent final {
  std::string level;  // "INFO", "WARN", ...
  std::string message;
  std::vector<std::string> fields;
};

// "key=value" as the console prints it: a value with a space, a quote or a
// backslash goes in double quotes.
std::string Field(std::string_view key, std::string_view value);

bool Matches(std::string_view line, const LogEvent& event);
std::size_t CountMatching(const std::vector<std::string>& lines, const LogEvent& event);
// The index of the first matching line at or after `from`.
std::optional<std::size_t> FindFrom(const std::vector<std::string>& lines, std::size_t from,
                                    const LogEvent& event);

}  // namespace sb::e2e
