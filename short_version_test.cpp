/*
 * Checks the short version from two sides: a table drives ComposeShortVersion directly, and a
 * fixture runs the recording script under CMake on a scratch tree and reads back the two files it
 * writes. In the script tests, Git and plain file writes change the tree, Record runs the script
 * and returns the generated source, and RecordedVersion reads the version file left by that run,
 * so it needs a Record first. One test holds the script's string against the one
 * ComposeShortVersion gives, so a change of format has to be made in both.
 */
#include "short_version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sb {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct VersionCase {
  std::string_view module_version;
  std::string_view revision;
  bool dirty;
  std::string_view expected;
};

TEST(ComposeShortVersionTest, JoinsTheKnownParts) {
  const VersionCase cases[] = {
      {"", "", false, "devel"},
      {"", "", true, "devel"},  // dirty means nothing without a revision
      {"unknown", "", false, "devel"},
      {"(devel)", "", false, "devel"},
      {"", "0123456789abcdef", false, "rev-0123456"},
      {"", "0123456789abcdef", true, "rev-0123456-dirty"},
      {"", "abc", false, "rev-abc"},
      {"v1.2.0", "", false, "v1.2.0"},
      {"v1.2.0", "", true, "v1.2.0"},
      {"v1.2.0", "fedcba9876543210", true, "v1.2.0-rev-fedcba9-dirty"},
      {"(devel)", "fedcba9876543210", false, "rev-fedcba9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeShortVersion(c.module_version, c.revision, c.dirty), c.expected)
        << "module " << c.module_version << ", revision " << c.revision << ", dirty " << c.dirty;
  }
}

// Runs the build's recording script on a scratch source tree.
class RecordRevisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the recording script runs on the build machine, not on the target";
#endif
    if (std::string_view(SB_GIT).empty()) GTEST_SKIP() << "git is not installed";
    // The process id keeps tests that run at the same time in different processes out of each
    // other's tree.
    tree_ = fs::path(::testing::TempDir()) / ("record_revision_" + std::to_string(::getpid()));
    fs::remove_all(tree_);
    fs::create_directories(tree_);
    // Both outputs lie beside the tree, not in it: an untracked file inside would itself make the
    // tree count as dirty.
    output_ = tree_.string() + ".cpp";
    version_output_ = tree_.string() + ".version";
  }
  void TearDown() override {
    fs::remove_all(tree_);
    fs::remove(output_);
    fs::remove(version_output_);
  }

  // ASSERT_EQ returns from this function only, so after a failed command the calling test still
  // goes on to its own checks.
  void Run(const std::string& command) const {
    ASSERT_EQ(
        std::system(("cd '" + tree_.string() + "' && " + command + " >/dev/null 2>&1").c_str()), 0)
        << command;
  }
  // The identity is given with each command so that a commit works on a machine where git has no
  // user configured.
  void Git(const std::string& arguments) const {
    Run(std::string(SB_GIT) + " -c user.name=t -c user.email=t@example.com " + arguments);
  }
  std::string Record() const {
    Run(std::string(SB_CMAKE_COMMAND) + " -DGIT=" + SB_GIT + " -DSOURCE_DIR=" + tree_.string() +
        " -DOUTPUT=" + output_.string() + " -DVERSION_OUTPUT=" + version_output_.string() +
        " -P " + SB_RECORD_SCRIPT);
    return Content(output_);
  }
  // The short version string that the packaging takes from the last Record().
  std::string RecordedVersion() const { return Content(version_output_); }

  // A file that can't be opened reads as an empty string, so a missing output shows up as a failed
  // match.
  static std::string Content(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path tree_;
  fs::path output_;
  fs::path version_output_;
};

TEST_F(RecordRevisionTest, FollowsTheStateOfTheTree) {
  std::string recorded = Record();
  EXPECT_THAT(recorded, HasSubstr("kRevision[] = \"\";"));
  EXPECT_THAT(recorded, HasSubstr("kDirty = false;"));

  Git("init -q .");
  std::ofstream(tree_ / "a.txt") << "a\n";
  Git("add a.txt");
  Git("commit -q -m first");
  recorded = Record();
  // MatchesRegex must match the whole text, so the groups at both ends take up the lines around
  // the revision.
  EXPECT_THAT(recorded, MatchesRegex("(.|\n)*kRevision\\[\\] = \"[0-9a-f]{40}\";(.|\n)*"));
  EXPECT_THAT(recorded, HasSubstr("kModuleVersion[] = \"\";"));
  EXPECT_THAT(recorded, HasSubstr("kDirty = false;"));

  // The file is never added: an untracked file is enough to make the tree dirty.
  std::ofstream(tree_ / "b.txt") << "b\n";
  EXPECT_THAT(Record(), HasSubstr("kDirty = true;"));

  Git("tag v1.4.0");
  EXPECT_THAT(Record(), HasSubstr("kModuleVersion[] = \"v1.4.0\";"));
}

TEST_F(RecordRevisionTest, RecordsTheSameShortVersionAsTheProgramComposes) {
  Record();
  EXPECT_EQ(RecordedVersion(), "devel");

  Git("init -q .");
  std::ofstream(tree_ / "a.txt") << "a\n";
  Git("add a.txt");
  Git("commit -q -m first");
  Record();
  EXPECT_THAT(RecordedVersion(), MatchesRegex("rev-[0-9a-f]{7}"));

  std::ofstream(tree_ / "b.txt") << "b\n";
  Git("tag v1.4.0");
  Record();
  EXPECT_THAT(RecordedVersion(), MatchesRegex("v1\\.4\\.0-rev-[0-9a-f]{7}-dirty"));
  // The commit's hash differs from run to run, so its seven digits are cut out after the 11
  // characters of "v1.4.0-rev-". ComposeShortVersion keeps at most seven, so they pass through it
  // unchanged.
  const std::string revision = RecordedVersion().substr(std::string("v1.4.0-rev-").size(), 7);
  EXPECT_EQ(RecordedVersion(), ComposeShortVersion("v1.4.0", revision, true));
}

TEST_F(RecordRevisionTest, LeavesAnUnchangedRecordUntouched) {
  Record();
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // With the time set back a day, a rewrite shows even if the content is the same and however
  // coarse the file system's clock is.
  fs::last_write_time(output_, long_ago);
  Record();
  EXPECT_EQ(fs::last_write_time(output_), long_ago);
}

}  // namespace
}  // namespace sb
