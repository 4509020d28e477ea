#include "lib/infrastructure/logging/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#ifdef _WIN32
#include <io.h>
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "lib/infrastructure/logging/console_testing.h"
#include "lib/infrastructure/logging/console_writer.h"

namespace sb::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetRootForTesting(); }

  ScopedEnv tz_{"TZ", "UTC"};
};

// Sends one event at every severity below fatal and returns the level parts written.
std::vector<std::string> WrittenLevels(LogLevel level) {
  CapturedConsole console;
  Configure(level, console.Options());
  const Logger logger = NewLogger("m");
  logger.Trace().Msg("t");
  logger.Debug().Msg("d");
  logger.Info().Msg("i");
  logger.Warn().Msg("w");
  logger.Error().Msg("e");
  std::vector<std::string> levels;
  for (const auto& line : console.lines()) {
    std::string level = line.substr(line.find('[') + 1);
    level.resize(level.find(']'));
    if (line.find("Logging configured") != std::string::npos) level += " configured";
    levels.push_back(level);
  }
  return levels;
}

struct LevelCase {
  LogLevel level;
  std::vector<std::string> written;
};

TEST_F(LoggerTest, LevelSetsTheThreshold) {
  const LevelCase cases[] = {
      {0, {"INFO configured", "TRACE", "DEBUG", "INFO", "WARN", "ERROR"}},
      {1, {"INFO configured", "DEBUG", "INFO", "WARN", "ERROR"}},
      {2, {"INFO configured", "INFO", "WARN", "ERROR"}},
      {3, {"WARN", "ERROR"}},
      {4, {"ERROR"}},
      {5, {}},
      {6, {}},
      {7, {}},
      {-1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrittenLevels(c.level), c.written) << "level " << c.level;
}

TEST_F(LoggerTest, ConfigurationEventNamesTheLevel) {
  const std::pair<LogLevel, std::string_view> cases[] = {{0, "trace"}, {1, "debug"}, {2, "info"}};
  for (const auto& [level, name] : cases) {
    CapturedConsole console;
    Configure(level, console.Options());
    EXPECT_THAT(console.lines(),
                ElementsAre("2024-03-05T14:07:09.12Z [INFO] Logging configured to level " +
                            std::string(name) + "\n"));
  }
}

// Fatal events go to standard error here, where EXPECT_EXIT can see them.
ConsoleOptions StandardErrorConsole() {
  return ConsoleOptions{
      .sink = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
      .clock = FixedTime,
      .color = false,
  };
}

TEST_F(LoggerTest, FatalIsWrittenThenExitsWithOne) {
  EXPECT_EXIT(
      {
        Configure(5, StandardErrorConsole());
        NewLogger("app").Fatal().Str("k", "v").Msg("Cannot go on");
      },
      ::testing::ExitedWithCode(1),
      "^2024-03-05T14:07:09.12Z \\[FATAL\\] Cannot go on k=v module=app\n$");
}

TEST_F(LoggerTest, FatalWritesTheLinesQueuedBeforeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // what GoogleTest printed, before standard output goes to standard error
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Configure(2, QueuedConsole());
        // A long line keeps the queue's thread writing while the process ends.
        NewLogger("app").Fatal().Str("pad", std::string(1 << 22, 'x')).Msg("Cannot go on");
      },
      ::testing::ExitedWithCode(1), "\\[FATAL\\] Cannot go on module=app pad=x+\n$");
}

TEST_F(LoggerTest, DisabledFatalStillExitsWithOne) {
  for (const LogLevel level : {6, 7, -1}) {
    EXPECT_EXIT(
        {
          Configure(level, StandardErrorConsole());
          NewLogger("app").Fatal().Str("k", "v").Msgf("Cannot go on: {}", level);
        },
        ::testing::ExitedWithCode(1), IsEmpty());
  }
  EXPECT_EXIT(Logger().Fatal().Send(), ::testing::ExitedWithCode(1), IsEmpty());
}

TEST_F(LoggerTest, ChildLoggerLeavesItsParentUnchanged) {
  CapturedConsole console;
  Configure(3, console.Options());
  const Logger parent = NewLogger("hub");
  const Logger child = parent.With("addr", "[::1]:5000");
  parent.Warn().Msg("parent");
  child.Warn().Msg("child");
  EXPECT_THAT(console.lines(),
              ElementsAre("2024-03-05T14:07:09.12Z [WARN] parent module=hub\n",
                          "2024-03-05T14:07:09.12Z [WARN] child addr=[::1]:5000 module=hub\n"));
}

TEST_F(LoggerTest, LoggersMadeBeforeReconfiguringKeepTheirSettings) {
  CapturedConsole first;
  Configure(0, first.Options());
  const Logger old_logger = NewLogger("old");
  CapturedConsole second;
  Configure(4, second.Options());
  old_logger.Debug().Msg("still here");
  NewLogger("new").Debug().Msg("held back");
  NewLogger("new").Error().Msg("written");
  EXPECT_THAT(first.lines(),
              ElementsAre("2024-03-05T14:07:09.12Z [INFO] Logging configured to level trace\n",
                          "2024-03-05T14:07:09.12Z [DEBUG] still here module=old\n"));
  EXPECT_THAT(second.lines(), ElementsAre("2024-03-05T14:07:09.12Z [ERROR] written module=new\n"));
}

TEST_F(LoggerTest, EventThatIsNeverSentWritesNothing) {
  CapturedConsole console;
  Configure(3, console.Options());
  {
    Event event = NewLogger("m").Error();
    event.Str("k", "v");
  }
  EXPECT_THAT(console.lines(), IsEmpty());
}

#ifdef _WIN32
// GoogleTest's own regular expressions here: no brackets, braces or groups.
constexpr const char* kUtcTime = "\\d\\d\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.?\\d*Z";
constexpr const char* kNullDevice = "NUL";
// Windows words the reason differently from one version to the next.
const auto kOneWriteFailure = MatchesRegex("logging: could not write 1 event: .+\n");
#else
constexpr const char* kUtcTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z";
constexpr const char* kNullDevice = "/dev/null";
const auto kOneWriteFailure = ::testing::Eq("logging: could not write 1 event: Bad file descriptor\n");
#endif

// Points a standard file descriptor somewhere else for the life of this object.
class ScopedRedirect final {
 public:
  ScopedRedirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) { ::dup2(target, fd); }
  ~ScopedRedirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// A temporary file that the test can write to through a descriptor and read back.
class TempFile final {
 public:
  TempFile() : path_(::testing::TempDir() + "logger_test_XXXXXX"), fd_(::mkstemp(path_.data())) {}
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  // Read through the descriptor itself: MinGW's mkstemp opens the file
  // without sharing, so on Windows it cannot be opened again while open here.
  std::string Content() const {
    std::string content;
    char chunk[4096];
    ::lseek(fd_, 0, SEEK_SET);
    for (int got; (got = static_cast<int>(::read(fd_, chunk, sizeof chunk))) > 0;) {
      content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
  }

 private:
  std::string path_;
  int fd_;
};

TEST_F(LoggerTest, GlobalBeforeConfigureUsesLevelErrorOnStandardOutput) {
  ResetRootForTesting();
  ScopedEnv no_color("NO_COLOR", "1");
  TempFile out;
  {
    ScopedRedirect redirect(STDOUT_FILENO, out.fd());
    Global().Warn().Msg("held back");
    Global().Error().Str("version", "devel").Msg("written");
    Flush();
  }
  EXPECT_THAT(out.Content(),
              MatchesRegex(std::string(kUtcTime) + " \\[ERROR\\] written module=global version=devel\n"));
}

// The failures after the first are told a second later, with the next
// failure, or at the end of the process; never one line each.
TEST_F(LoggerTest, FailedWritesAreReportedOnStandardErrorAndLoggingGoesOn) {
  const int read_only = ::open(kNullDevice, O_RDONLY);
  ASSERT_NE(read_only, -1);
  TempFile err;
  {
    ScopedRedirect stdout_redirect(STDOUT_FILENO, read_only);
    ScopedRedirect stderr_redirect(STDERR_FILENO, err.fd());
    Configure(2);
    Flush();
    for (int i = 0; i < 100; ++i) Global().Info().Msg("lost");
    Flush();
  }
  ::close(read_only);
  EXPECT_THAT(err.Content(), kOneWriteFailure);
}

#ifdef _WIN32
int MakePipe(int ends[2]) { return ::_pipe(ends, 64 * 1024, _O_BINARY); }
#else
int MakePipe(int ends[2]) { return ::pipe(ends); }
#endif

// All that arrives at a descriptor until its writing ends are closed, read
// with a pause after each read when one is given.
class PipeReader final {
 public:
  explicit PipeReader(int fd, std::chrono::milliseconds pause = {})
      : thread_([this, fd, pause] {
          char chunk[64 * 1024];
          const unsigned size = pause.count() == 0 ? sizeof chunk : 4096;
          for (int got; (got = static_cast<int>(::read(fd, chunk, size))) > 0;) {
            read_.append(chunk, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(pause);
          }
        }) {}
  std::string Wait() {
    thread_.join();
    return read_;
  }

 private:
  std::string read_;
  std::thread thread_;
};

TEST_F(LoggerTest, LinesStandardOutputCannotTakeAreDroppedAndCounted) {
  constexpr int kLines = 3000;  // a kilobyte each: three times what the queue holds
  const std::string pad(1000, 'x');
  int ends[2];
  ASSERT_EQ(MakePipe(ends), 0);
  std::optional<ScopedRedirect> redirect(std::in_place, STDOUT_FILENO, ends[1]);
  ::close(ends[1]);
  Configure(2, QueuedConsole());
  const Logger logger = NewLogger("m");
  // Nothing is read yet: the pipe and the queue fill up and the rest is dropped.
  for (int i = 0; i < kLines; ++i) logger.Info().Int("n", i).Str("pad", pad).Msg("Line");
  PipeReader reader(ends[0]);
  Flush();
  logger.Info().Msg("After");
  Flush();
  redirect.reset();
  std::istringstream lines(reader.Wait());
  ::close(ends[0]);

  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "2024-03-05T14:07:09.12Z [INFO] Logging configured to level info");
  // A writer that gets the processor late takes lines between drops: each
  // gap in the numbering is told where it is, by one notice of its size.
  const std::string dropped = "2024-03-05T14:07:09.12Z [WARN] Log lines dropped count=";
  int next = 0;
  int notices = 0;
  while (next < kLines && std::getline(lines, line)) {
    if (line.starts_with(dropped)) {
      next += std::stoi(line.substr(dropped.size()));
      ++notices;
      continue;
    }
    ASSERT_EQ(line, fmt::format("2024-03-05T14:07:09.12Z [INFO] Line module=m n={} pad={}", next, pad));
    ++next;
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GE(notices, 1);
  std::getline(lines, line);
  EXPECT_EQ(line, "2024-03-05T14:07:09.12Z [INFO] After module=m");
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Logs `lines` events, three times what the queue holds, into a pipe read
// slowly, then ends the output as the process does; returns what was read.
std::string EndWhileStandardOutputIsReadSlowly(int lines, const std::string& pad) {
  int ends[2];
  if (MakePipe(ends) != 0) return "no pipe";
  std::fflush(stdout);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  Configure(2, QueuedConsole());
  const Logger logger = NewLogger("m");
  for (int i = 0; i < lines; ++i) logger.Info().Int("n", i).Str("pad", pad).Msg("Line");
  PipeReader reader(ends[0], std::chrono::milliseconds(10));
  FinishOutput();
  ::close(STDOUT_FILENO);
  return reader.Wait();
}

// What is wrong with `read`, the configuration line and `lines` events:
// empty when every line is whole, the last one is a drop notice, and the
// lines written and those counted add up.
std::string WrittenWholeOrCounted(const std::string& read, int lines, const std::string& pad) {
  const std::string dropped = "2024-03-05T14:07:09.12Z [WARN] Log lines dropped count=";
  const std::string configured = "2024-03-05T14:07:09.12Z [INFO] Logging configured to level info";
  std::uint64_t written = 0;
  std::uint64_t counted = 0;
  std::string line;
  for (std::size_t at = 0; at < read.size();) {
    const std::size_t end = read.find('\n', at);
    if (end == std::string::npos) return "cut: " + read.substr(at);
    line = read.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(dropped)) {
      counted += std::stoull(line.substr(dropped.size()));
    } else if (line == configured || (line.starts_with("2024-03-05T14:07:09.12Z [INFO] Line module=m n=") &&
                                      line.ends_with(pad))) {
      ++written;
    } else {
      return "not a whole line: " + line;
    }
  }
  if (!line.starts_with(dropped)) return "no last notice: " + line;
  if (written + counted != static_cast<std::uint64_t>(lines) + 1) {
    return fmt::format("{} lines written and {} counted", written, counted);
  }
  return "";
}

TEST_F(LoggerTest, AtTheEndEveryLineIsWrittenWholeOrCounted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kLines = 3000;
        const std::string pad(1000, 'x');
        const std::string read = EndWhileStandardOutputIsReadSlowly(kLines, pad);
        const std::string wrong = WrittenWholeOrCounted(read, kLines, pad);
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);  // as the process ends, with the writer not joined
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sb::logging
