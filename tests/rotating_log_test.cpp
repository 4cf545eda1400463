#include "launcher/rotating_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_text.hpp"

namespace {

using tallowmere::launcher::kLogLineLimit;
using tallowmere::launcher::LogRotation;
using tallowmere::launcher::RotatingLog;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;

constexpr char kMissing[] = "<missing>";
constexpr char kBom[] = "\xEF\xBB\xBF";

// A log file's text with line feeds only (its byte order mark and CRLF ends
// checked); a missing file stays kMissing.
std::string read_log(const std::string& path) {
  const std::string raw = read_text(path);
  return raw == kMissing ? raw : tallowmere::testing::lf_text(raw, path);
}

// agent.log, agent.log.1, ... agent.log.<keep + 1> (which must never exist).
std::vector<std::string> files(const TempDir& dir, int keep) {
  std::vector<std::string> out{read_log(dir.file("agent.log"))};
  for (int n = 1; n <= keep + 1; ++n) out.push_back(read_log(dir.file("agent.log." + std::to_string(n))));
  return out;
}

struct Step {
  enum Kind { output, own_line, end, catch_up } kind;
  std::string bytes;
};

tallowmere::Result<> apply(RotatingLog& log, const Step& step) {
  switch (step.kind) {
    case Step::output:
      return log.write_output(step.bytes);
    case Step::own_line:
      return log.write_line(step.bytes);
    case Step::end:
      return log.finish_output();
    case Step::catch_up:
      break;
  }
  return log.catch_up();
}

// `text` with the clock time that starts each of our own lines as "hh:mm:ss".
std::string unstamped(const std::string& text) {
  static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d  ", std::regex::multiline);
  return std::regex_replace(text, stamp, "hh:mm:ss  ");
}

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
      {"a line that fills the file exactly stays in it (3 + 6 + 6 bytes)",
       {15, 2},
       {{Step::output, "aaaa\n"}, {Step::output, "bbbb\n"}, {Step::output, "c\n"}},
       {"c\n", "aaaa\nbbbb\n", kMissing, kMissing}},
      {"one write of many lines is cut at line breaks across files",
       {11, 3},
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
      {"an unfinished line past the limit waits for its end and gets a file of its own",
       {6, 2},
       {{Step::output, "ab\n"}, {Step::output, "0123456"}, {Step::output, "789"}, {Step::output, "x\nyz\n"}},
       {"yz\n", "0123456789x\n", "ab\n", kMissing}},
      {"our own lines never cut a held line of output",
       {100, 2},
       {{Step::output, "child "}, {Step::own_line, "launcher\n"}, {Step::output, "line\n"}},
       {"launcher\nchild line\n", kMissing, kMissing, kMissing}},
      {"our own line without a line break is ended, so output starts a line of its own",
       {100, 2},
       {{Step::own_line, "launcher"}, {Step::output, "child\n"}},
       {"launcher\nchild\n", kMissing, kMissing, kMissing}},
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
      const auto done = apply(*log, step);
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
      const std::string file = dir.file("agent.log." + std::to_string(n));
      const std::string older = read_text(file);
      if (older == kMissing) continue;
      EXPECT_LE(older.size(), rotation.limit) << "chunk " << chunk << ", file " << n;
      EXPECT_EQ(older.back(), '\n') << "chunk " << chunk << ", file " << n;
      joined += read_log(file);
    }
    joined += read_log(dir.file("agent.log"));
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
  EXPECT_EQ(read_log(logs + "/agent.log.1"), "before\n");
  EXPECT_EQ(read_log(logs + "/agent.log"), "after\n");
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
  auto log = RotatingLog::open(dir.path(), {10, 1});
  ASSERT_TRUE(log);
  std::filesystem::create_directories(dir.file("agent.log.1/blocker"));
  ASSERT_TRUE(log->write_output("1234567\n"));
  EXPECT_FALSE(log->write_output("abc\n"));
  EXPECT_TRUE(log->write_output("def\n"));
  EXPECT_EQ(read_log(dir.file("agent.log")), "1234567\nabc\ndef\n");
}

// `text` with each run of more than 8 equal bytes shown as "<N × c>", so
// that a failure shows long lines in a few characters.
std::string runs(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_not_of(text[at], at), text.size());
    if (end - at > 8) {
      out += "<" + std::to_string(end - at) + " × " + text[at] + ">";
    } else {
      out.append(text, at, end - at);
    }
    at = end;
  }
  return out;
}

// A line is kept up to kLogLineLimit bytes, whole characters only, and the
// marker counts what was cut; the lines around it are untouched, and one
// long line takes no file of its own (a 1 MiB error line once pushed the
// history out of the log).
TEST(RotatingLog, CutsALongLineAndSaysHowMuch) {
  const std::string full(kLogLineLimit, 'x');
  const std::string mib_in_reads = [] {
    std::string line = "old\n";
    for (int n = 0; n < 64; ++n) line += std::string(16 * 1024, 'z');
    return line + "\nnew\n";
  }();
  const auto cut = [](std::size_t n) { return "…（本行过长，已截去 " + std::to_string(n) + " 字节）\n"; };
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    bool finish;
    std::string expected;
  };
  const Case cases[] = {
      {"a line of exactly the limit stays whole", {full + "\n"}, false, full + "\n"},
      {"one byte more is cut and counted", {full + "y\n"}, false, full + cut(1)},
      {"a 1 MiB line in 16 KiB reads keeps its first 16 KiB, between older and newer lines",
       {mib_in_reads.substr(0, 5000), mib_in_reads.substr(5000, 16 * 1024), mib_in_reads.substr(5000 + 16 * 1024)},
       false,
       "old\n" + std::string(kLogLineLimit, 'z') + cut(1024 * 1024 - kLogLineLimit) + "new\n"},
      {"a character split by the cut goes with the cut",
       {std::string(kLogLineLimit - 1, 'x') + "\u00e9\n"},
       false,
       std::string(kLogLineLimit - 1, 'x') + cut(2)},
      {"a character that ends at the limit stays",
       {std::string(kLogLineLimit - 3, 'x') + "\u4e2d" + "tail\n"},
       false,
       std::string(kLogLineLimit - 3, 'x') + "\u4e2d" + cut(4)},
      {"the end of output ends a cut line", {full, "abc"}, true, full + cut(3)},
      {"the line after a cut one is whole", {full + "yz\nnext\n"}, false, full + cut(2) + "next\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const LogRotation rotation{64 * 1024, 1};
    auto log = RotatingLog::open(dir.path(), rotation);
    ASSERT_TRUE(log) << c.what;
    for (const std::string& read : c.reads) ASSERT_TRUE(log->write_output(read)) << c.what;
    if (c.finish) {
      ASSERT_TRUE(log->finish_output()) << c.what;
    }
    std::vector<std::string> got = files(dir, rotation.keep);
    for (std::string& file : got) file = runs(file);
    EXPECT_EQ(got, (std::vector<std::string>{runs(c.expected), kMissing, kMissing})) << c.what;
  }
}

// While agent.log cannot be written (a folder stands in its place here, as
// a program holding it without sharing does on Windows), the writes fail and
// their lines wait, ours among them in order, and follow once it can be
// written; past the backlog the oldest are dropped and counted.
TEST(RotatingLog, LinesWaitWhileTheFileCannotBeWritten) {
  struct Case {
    const char* what;
    std::size_t backlog;
    std::vector<Step> blocked;  // each fails
    std::vector<Step> after;    // each succeeds
    std::string expected;       // agent.log, our clock times as hh:mm:ss
  };
  const Case cases[] = {
      {"lines wait in order and go before the next write",
       1024,
       {{Step::output, "one\ntw"}, {Step::own_line, "launcher\n"}, {Step::output, "o\n"}},
       {{Step::output, "three\n"}},
       "before\none\nlauncher\ntwo\nthree\n"},
      {"a catch-up writes them without new output", 1024, {{Step::output, "one\n"}}, {{Step::catch_up, ""}},
       "before\none\n"},
      {"the end of output waits too", 1024, {{Step::output, "x\npart"}, {Step::end, ""}}, {{Step::catch_up, ""}},
       "before\nx\npart\n"},
      {"past the backlog (of 6-byte lines) the oldest lines are dropped and counted first",
       12,
       {{Step::output, "1111\n2222\n3333\n"}, {Step::output, "4444\n"}},
       {{Step::catch_up, ""}, {Step::output, "5555\n"}},
       "before\nhh:mm:ss  日志无法写入，2 行输出已丢失\n3333\n4444\n5555\n"},
      {"a line longer than the backlog is dropped whole",
       4,
       {{Step::output, "123456\n"}},
       {{Step::output, "ok\n"}},
       "before\nhh:mm:ss  日志无法写入，1 行输出已丢失\nok\n"},
      {"so is our own line without a line break",
       4,
       {{Step::own_line, "123456"}},
       {{Step::output, "ok\n"}},
       "before\nhh:mm:ss  日志无法写入，1 行输出已丢失\nok\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto log = RotatingLog::open(dir.path(), {.backlog = c.backlog});
    ASSERT_TRUE(log) << c.what;
    ASSERT_TRUE(log->write_output("before\n")) << c.what;
    std::filesystem::rename(dir.file("agent.log"), dir.file("agent.log.kept"));
    std::filesystem::create_directories(dir.file("agent.log/blocker"));
    for (const Step& step : c.blocked) {
      EXPECT_FALSE(apply(*log, step)) << c.what << ": " << step.bytes;
      EXPECT_TRUE(log->behind()) << c.what << ": " << step.bytes;
    }
    std::filesystem::remove_all(dir.file("agent.log"));
    std::filesystem::rename(dir.file("agent.log.kept"), dir.file("agent.log"));
    for (const Step& step : c.after) {
      const auto done = apply(*log, step);
      EXPECT_TRUE(done) << c.what << ": " << step.bytes << ": " << done.error().message();
    }
    EXPECT_FALSE(log->behind()) << c.what;
    EXPECT_EQ(unstamped(read_log(dir.file("agent.log"))), c.expected) << c.what;
  }
}

// The log's folder removed while the launcher runs (a user clearing up) is
// made again by the next write, whichever it is, and the new agent.log says
// why the older lines are gone.
TEST(RotatingLog, AFolderRemovedMeanwhileIsMadeAgain) {
  struct Case {
    const char* what;
    LogRotation rotation;
    Step step;
    std::string expected;  // agent.log, our clock times as hh:mm:ss
  };
  const std::string made_again = "hh:mm:ss  日志文件夹已不存在，已重新创建\n";
  const Case cases[] = {
      {"a line of output", {100, 2}, {Step::output, "after\n"}, made_again + "after\n"},
      {"a line of our own", {100, 2}, {Step::own_line, "launcher\n"}, made_again + "launcher\n"},
      {"a line that was due to start the next file", {8, 2}, {Step::output, "after\n"}, made_again + "after\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string logs = dir.file("logs");
    auto log = RotatingLog::open(logs, c.rotation);
    ASSERT_TRUE(log) << c.what;
    ASSERT_TRUE(log->write_output("before\n")) << c.what;
    std::filesystem::remove_all(logs);
    const auto done = apply(*log, c.step);
    EXPECT_TRUE(done) << c.what << ": " << done.error().message();
    EXPECT_FALSE(log->behind()) << c.what;
    EXPECT_EQ(unstamped(read_log(logs + "/agent.log")), c.expected) << c.what;
    EXPECT_EQ(read_text(logs + "/agent.log.1"), kMissing) << c.what;
    // It goes on as a log that was never interrupted.
    ASSERT_TRUE(log->write_output("more\n")) << c.what;
    EXPECT_TRUE(read_log(logs + "/agent.log").ends_with("more\n")) << c.what;
  }
}

// The bytes themselves: a byte order mark at the start of every new file
// (also after a rotation, never in the middle of one appended to), every
// line ended with CRLF, and a line that already ends with CRLF (a child's,
// or ours) not ended twice; a lone carriage return inside a line is kept.
TEST(RotatingLog, FilesStartWithAByteOrderMarkAndEndLinesWithCrlf) {
  struct Case {
    const char* what;
    LogRotation rotation;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // agent.log, .1, .2, ... as bytes
  };
  const std::string bom = kBom;
  const Case cases[] = {
      {"line feeds become CRLF", {100, 1}, {{Step::output, "one\ntwo\n"}}, {bom + "one\r\ntwo\r\n", kMissing, kMissing}},
      {"a child's CRLF is kept, not doubled", {100, 1}, {{Step::output, "one\r\ntwo\r\n"}},
       {bom + "one\r\ntwo\r\n", kMissing, kMissing}},
      {"a CRLF cut between two reads is one line end", {100, 1},
       {{Step::output, "one\r"}, {Step::output, "\ntwo"}, {Step::end, ""}}, {bom + "one\r\ntwo\r\n", kMissing, kMissing}},
      {"a lone carriage return inside a line stays", {100, 1}, {{Step::output, "50%\r100%\n"}},
       {bom + "50%\r100%\r\n", kMissing, kMissing}},
      {"our own lines, with or without their CRLF", {100, 1},
       {{Step::own_line, "a\r\n"}, {Step::own_line, "b\n"}, {Step::own_line, "c"}},
       {bom + "a\r\nb\r\nc\r\n", kMissing, kMissing}},
      {"every file after a rotation starts with its own mark (3 + 6 bytes each)", {9, 2},
       {{Step::output, "1111\n2222\n3333\n"}},
       {bom + "3333\r\n", bom + "2222\r\n", bom + "1111\r\n", kMissing}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto log = RotatingLog::open(dir.path(), c.rotation);
    ASSERT_TRUE(log) << c.what;
    for (const Step& step : c.steps) ASSERT_TRUE(apply(*log, step)) << c.what;
    std::vector<std::string> got{read_text(dir.file("agent.log"))};
    for (int n = 1; n <= c.rotation.keep + 1; ++n) got.push_back(read_text(dir.file("agent.log." + std::to_string(n))));
    EXPECT_EQ(got, c.expected) << c.what;
  }

  // A later launcher appends to the file there without a second mark.
  TempDir dir;
  ASSERT_TRUE(RotatingLog::open(dir.path(), {})->write_output("before\n"));
  ASSERT_TRUE(RotatingLog::open(dir.path(), {})->write_output("after\n"));
  EXPECT_EQ(read_text(dir.file("agent.log")), bom + "before\r\nafter\r\n");
}

TEST(RotatingLog, StampedLinesLookLikeTheAgentsAndCannotForgeOne) {
  const std::string line = tallowmere::launcher::stamped_line(std::chrono::system_clock::now(), "a\nb");
  ASSERT_EQ(line.size(), std::string("hh:mm:ss  a\\nb\n").size()) << line;
  EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1), "::") << line;
  EXPECT_EQ(line.substr(8), "  a\\nb\n");
}

}  // namespace
