#include "launcher/rotating_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using tallowmere::launcher::LogRotation;
using tallowmere::launcher::RotatingLog;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;

constexpr char kMissing[] = "<missing>";

// agent.log, agent.log.1, ... agent.log.<keep + 1> (which must never exist).
std::vector<std::string> files(const TempDir& dir, int keep) {
  std::vector<std::string> out{read_text(dir.file("agent.log"))};
  for (int n = 1; n <= keep + 1; ++n) out.push_back(read_text(dir.file("agent.log." + std::to_string(n))));
  return out;
}

struct Step {
  enum Kind { output, own_line, end } kind;
  std::string bytes;
};

TEST(RotatingLog, RotatesOnlyBetweenLines) {
  struct Case {
    const char* what;
    LogRotation rotation;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // agent.log, .1, .2, ...
  };
  const Case cases[] = {
      {"lines within the limit stay in one file",
       {20, 2},
       {{Step::output, "one\ntwo\n"}, {Step::output, "three\n"}},
       {"one\ntwo\nthree\n", kMissing, kMissing, kMissing}},
      {"a line that would cross the limit starts the next file",
       {10, 2},
       {{Step::output, "aaaa\n"}, {Step::output, "bbbbbbb\n"}},
       {"bbbbbbb\n", "aaaa\n", kMissing, kMissing}},
      {"a line that fills the file exactly stays in it",
       {10, 2},
       {{Step::output, "aaaa\n"}, {Step::output, "bbbb\n"}, {Step::output, "c\n"}},
       {"c\n", "aaaa\nbbbb\n", kMissing, kMissing}},
      {"one write of many lines is cut at line breaks across files",
       {8, 3},
       {{Step::output, "11\n22\n33\n44\n55\n"}},
       {"55\n", "33\n44\n", "11\n22\n", kMissing, kMissing}},
      {"an unfinished line waits for its line break, across writes",
       {8, 2},
       {{Step::output, "ab"}, {Step::output, "c\nde"}, {Step::output, "fgh"}, {Step::output, "\n"}},
       {"defgh\n", "abc\n", kMissing, kMissing}},
      {"the end of output writes the unfinished line, ended",
       {100, 2},
       {{Step::output, "done\npart"}, {Step::end, ""}, {Step::end, ""}},
       {"done\npart\n", kMissing, kMissing, kMissing}},
      {"a line longer than the limit gets a file of its own",
       {6, 2},
       {{Step::output, "ab\n"}, {Step::output, "0123456789\n"}, {Step::output, "cd\n"}},
       {"cd\n", "0123456789\n", "ab\n", kMissing}},
      {"an endless line is written as it grows and ends in the same file",
       {6, 2},
       {{Step::output, "ab\n"}, {Step::output, "0123456"}, {Step::output, "789"}, {Step::output, "x\nyz\n"}},
       {"yz\n", "0123456789x\n", "ab\n", kMissing}},
      {"our own lines never cut a held line of output",
       {100, 2},
       {{Step::output, "child "}, {Step::own_line, "launcher\n"}, {Step::output, "line\n"}},
       {"launcher\nchild line\n", kMissing, kMissing, kMissing}},
      {"our own lines rotate like output",
       {10, 2},
       {{Step::own_line, "aaaaaa\n"}, {Step::own_line, "bbbbbb\n"}},
       {"bbbbbb\n", "aaaaaa\n", kMissing, kMissing}},
      {"only `keep` older files stay, the oldest dropped",
       {3, 2},
       {{Step::output, "1\n2\n3\n4\n"}},
       {"4\n", "3\n", "2\n", kMissing}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto log = RotatingLog::open(dir.path(), c.rotation);
    ASSERT_TRUE(log) << c.what << ": " << log.error().message();
    for (const Step& step : c.steps) {
      const auto done = step.kind == Step::output    ? log->write_output(step.bytes)
                        : step.kind == Step::own_line ? log->write_line(step.bytes)
                                                      : log->finish_output();
      ASSERT_TRUE(done) << c.what << ": " << done.error().message();
    }
    EXPECT_EQ(files(dir, c.rotation.keep), c.expected) << c.what;
  }
}

// Output cut at every possible place still comes out as the same lines, in
// order, each whole in one file, no file past the limit.
TEST(RotatingLog, KeepsEveryLineInOrderWhateverTheCuts) {
  std::string output;
  for (int n = 0; n < 40; ++n) output += "line " + std::to_string(n * 7919 % 1000) + std::string(n % 5, '.') + "\n";
  for (const std::size_t chunk : {1u, 3u, 7u, 16u, 1000u}) {
    TempDir dir;
    const LogRotation rotation{32, 40};
    auto log = RotatingLog::open(dir.path(), rotation);
    ASSERT_TRUE(log);
    for (std::size_t at = 0; at < output.size(); at += chunk) ASSERT_TRUE(log->write_output(output.substr(at, chunk)));
    ASSERT_TRUE(log->finish_output());
    std::string joined;
    for (int n = rotation.keep; n >= 1; --n) {
      const std::string older = read_text(dir.file("agent.log." + std::to_string(n)));
      if (older == kMissing) continue;
      EXPECT_LE(older.size(), rotation.limit) << "chunk " << chunk << ", file " << n;
      EXPECT_EQ(older.back(), '\n') << "chunk " << chunk << ", file " << n;
      joined += older;
    }
    joined += read_text(dir.file("agent.log"));
    EXPECT_EQ(joined, output) << "chunk " << chunk;
  }
}

TEST(RotatingLog, OpensIntoNewFoldersAndCountsWhatIsThere) {
  TempDir dir;
  const std::string logs = dir.file("a/b/logs");
  {
    auto log = RotatingLog::open(logs, {10, 1});
    ASSERT_TRUE(log) << log.error().message();
    ASSERT_TRUE(log->write_output("before\n"));
  }
  // A later launcher appends to the same file, and knows it is nearly full.
  auto log = RotatingLog::open(logs, {10, 1});
  ASSERT_TRUE(log) << log.error().message();
  ASSERT_TRUE(log->write_output("after\n"));
  EXPECT_EQ(read_text(logs + "/agent.log.1"), "before\n");
  EXPECT_EQ(read_text(logs + "/agent.log"), "after\n");
}

TEST(RotatingLog, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("file"), "x"));
  const auto log = RotatingLog::open(dir.file("file/logs"), {});
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().message().find("file"), std::string::npos) << log.error().message();
}

// A rotation that fails (the target is a folder here) loses no line: they go
// on into agent.log, and the failure is reported.
TEST(RotatingLog, AFailedRotationKeepsTheLines) {
  TempDir dir;
  auto log = RotatingLog::open(dir.path(), {8, 1});
  ASSERT_TRUE(log);
  std::filesystem::create_directories(dir.file("agent.log.1/blocker"));
  ASSERT_TRUE(log->write_output("1234567\n"));
  EXPECT_FALSE(log->write_output("abc\n"));
  EXPECT_TRUE(log->write_output("def\n"));
  EXPECT_EQ(read_text(dir.file("agent.log")), "1234567\nabc\ndef\n");
}

TEST(RotatingLog, StampedLinesLookLikeTheAgentsAndCannotForgeOne) {
  const std::string line = tallowmere::launcher::stamped_line(std::chrono::system_clock::now(), "a\nb");
  ASSERT_EQ(line.size(), std::string("hh:mm:ss  a\\nb\n").size()) << line;
  EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1), "::") << line;
  EXPECT_EQ(line.substr(8), "  a\\nb\n");
}

}  // namespace
