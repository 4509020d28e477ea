/*
 * Runs LineSplitter through Space, Commit and Next in the order a socket reader uses them and
 * compares the lines that come out. The table of short reads works around a small limit, where a
 * carriage return decides whether text still fits; the second test feeds one long line so that the
 * buffer has to grow.
 */
#include "lib/client/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sb::client {
namespace {

constexpr std::size_t kLimit = 8;

// Feeds `reads` one after another and collects the lines, "!" for a refused one.
std::vector<std::string> Split(const std::vector<std::string>& reads) {
  LineSplitter splitter(kLimit);
  std::vector<std::string> lines;
  for (const std::string& read : reads) {
    // Space offers at least 16 KiB, so these short reads fit without a size check.
    const auto space = splitter.Space();
    std::memcpy(space.data(), read.data(), read.size());
    splitter.Commit(read.size());
    std::string_view text;
    for (auto status = splitter.Next(text); status != LineSplitter::Status::kNeedMore; status = splitter.Next(text)) {
      lines.emplace_back(status == LineSplitter::Status::kTooLong ? "!" : text);
      // An unfinished line that is refused is not consumed, so asking again would give kTooLong
      // forever.
      if (status == LineSplitter::Status::kTooLong) return lines;
    }
  }
  return lines;
}

TEST(LineSplitterTest, CutsLinesAcrossReadsWithinTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  // With a limit of 8, "12345678\r" is nine unfinished bytes and may still end well, while
  // "123456789" does not end in a CR and "12345678\rx" has ten.
  const std::vector<Case> cases = {
      {"several lines in one read", {"ab\ncd\r\n\n"}, {"ab", "cd", ""}},
      {"a line over several reads", {"ab", "cd", "e\nf"}, {"abcde"}},
      {"a CR alone stays in the text", {"a\rb\n"}, {"a\rb"}},
      {"text at the limit", {"12345678\n"}, {"12345678"}},
      {"text at the limit, its CR apart", {"12345678\r", "\n"}, {"12345678"}},
      {"text past the limit in one read", {"123456789\n"}, {"!"}},
      {"refused before its end comes", {"12345", "6789"}, {"!"}},
      {"a CR past the limit that is not before the LF", {"12345678\rx"}, {"!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.reads), c.lines) << c.what;
}

TEST(LineSplitterTest, GivesRoomForALongLineAndKeepsItsStart) {
  LineSplitter splitter(ipc::kMaxLineText);
  const std::string line(100'000, 'x');
  std::size_t fed = 0;
  std::string_view text;
  while (fed < line.size()) {
    // The room offered is 16384, 16384, 32768 and then 65536 bytes, so the line takes four reads.
    const auto space = splitter.Space();
    const std::size_t count = std::min(space.size(), line.size() - fed);
    std::memcpy(space.data(), line.data() + fed, count);
    splitter.Commit(count);
    fed += count;
    ASSERT_EQ(splitter.Next(text), LineSplitter::Status::kNeedMore);
  }
  splitter.Space()[0] = '\n';
  splitter.Commit(1);
  ASSERT_EQ(splitter.Next(text), LineSplitter::Status::kLine);
  EXPECT_EQ(text, line);
}

}  // namespace
}  // namespace sb::client
