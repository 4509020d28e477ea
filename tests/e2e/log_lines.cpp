/*
 * Looks for expected events in console lines by searching their text, without parsing them.
 * Matches wants the level and message as one piece and then every field, in any order;
 * CountMatching and FindFrom apply it to a list of lines. Field quotes a value so that it can be
 * compared literally.
 */
#include "tests/e2e/log_lines.h"

#include <algorithm>

namespace sb::e2e {
namespace {

// An empty value prints nothing after the "=".
bool PrintsBare(std::string_view value) {
  // A space is 0x20, just below the range, so "a b" gets quotes.
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c >= 0x21 && c <= 0x7E && c != '"' && c != '\\';
  });
}

// Whether `part` occurs in `text` followed by a space or the end of the text.
bool ContainsWord(std::string_view text, std::string_view part) {
  // A hit inside a longer word doesn't end the search: in " command=77 command=7" the first "
  // command=7" is followed by a 7, the second by the end.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    const auto end = at + part.size();
    if (end == text.size() || text[end] == ' ') return true;
  }
  return false;
}

}  // namespace

std::string Field(std::string_view key, std::string_view value) {
  std::string field = std::string(key) + "=";
  if (PrintsBare(value)) return field + std::string(value);
  field += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') field += '\\';
    field += c;
  }
  return field + '"';
}

bool Matches(std::string_view line, const LogEvent& event) {
  if (!ContainsWord(line, " [" + event.level + "] " + event.message)) return false;
  // The leading space keeps "name=x" from matching inside "rename=x".
  return std::all_of(event.fields.begin(), event.fields.end(),
                     [&](const std::string& field) { return ContainsWord(line, " " + field); });
}

std::size_t CountMatching(const std::vector<std::string>& lines, const LogEvent& event) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return Matches(line, event); });
}

std::optional<std::size_t> FindFrom(const std::vector<std::string>& lines, std::size_t from,
                                    const LogEvent& event) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (Matches(lines[i], event)) return i;
  }
  return std::nullopt;
}

}  // namespace sb::e2e
