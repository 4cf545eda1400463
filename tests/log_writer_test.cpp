#include "base/log_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "support/eventually.hpp"
#include "support/gate.hpp"

namespace {

using namespace std::chrono_literals;
using tallowmere::LogStream;
using tallowmere::LogWriter;

std::string note(std::uint64_t dropped) { return "(" + std::to_string(dropped) + " dropped)\n"; }

// An output that takes nothing until the test opens it: a paused terminal.
// Shared with the sink, which may outlive the test in a writer left behind.
struct BlockedOutput {
  tallowmere::testing::Gate gate;
  std::atomic<int> entered = 0;
  std::mutex mu;
  std::string text;

  static LogWriter::Sink sink(const std::shared_ptr<BlockedOutput>& output) {
    return [output](std::string_view written) {
      ++output->entered;
      output->gate.pass();
      std::lock_guard lock(output->mu);
      output->text.append(written);
    };
  }
  std::string taken() {
    std::lock_guard lock(mu);
    return text;
  }
};

TEST(LogWriter, NeverWaitsForBlockedOutputAndCountsWhatItDrops) {
  auto output = std::make_shared<BlockedOutput>();
  LogWriter log(BlockedOutput::sink(output), note, 64);
  log.write("line 0\n");
  ASSERT_TRUE(tallowmere::testing::eventually([&] { return output->entered > 0; }, 10s));

  // Nine lines of 7 bytes fit in 64 bytes; the tenth and all after it are
  // dropped, also the short one that would still fit (the note must follow
  // every line kept), and a write of two lines counts as two.
  auto writing = std::async(std::launch::async, [&] {
    for (int i = 1; i <= 20; ++i) log.write("line " + std::string(1, static_cast<char>('a' + i - 1)) + "\n");
    log.write("x\n");
    log.write("two\nlines\n");
  });
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "write() waited for the blocked output";
  EXPECT_FALSE(log.flush(50ms)) << "the output has not moved";

  output->gate.open();
  ASSERT_TRUE(log.flush(30s));
  EXPECT_EQ(output->taken(),
            "line 0\n"
            "line a\nline b\nline c\nline d\nline e\nline f\nline g\nline h\nline i\n"
            "(14 dropped)\n");

  // Once the output moves, lines flow again, with no note.
  log.write("after\n");
  ASSERT_TRUE(log.flush(30s));
  EXPECT_TRUE(output->taken().ends_with("(14 dropped)\nafter\n")) << output->taken();
}

TEST(LogWriter, ClosingGivesBlockedOutputOnlyItsLimit) {
  auto output = std::make_shared<BlockedOutput>();
  auto closed = std::async(std::launch::async, [output] {
    LogWriter log(BlockedOutput::sink(output), note, LogWriter::default_capacity, 100ms);
    log.write("blocked\n");
    log.write("waiting\n");
  });
  // The destructor returns although the sink never does.
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready) << "closing waited for the blocked output";
  EXPECT_EQ(output->taken(), "");
  // The writer left behind still owns its sink and finishes once the output moves.
  output->gate.open();
  EXPECT_TRUE(tallowmere::testing::eventually([&] { return output->taken() == "blocked\nwaiting\n"; }, 30s))
      << output->taken();
}

TEST(LogWriter, ClosingWritesWhatWaitsWhenTheOutputMoves) {
  std::ostringstream out;
  {
    LogWriter log(tallowmere::stream_sink(out), note);
    for (int i = 0; i < 100; ++i) log.write(std::to_string(i) + "\n");
  }
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out.str(), expected);
}

// A stream that fails its first write, as a closed pipe does.
class FailingOnceBuffer : public std::stringbuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!failed_) {
      failed_ = true;
      return 0;
    }
    return std::stringbuf::xsputn(s, n);
  }

 private:
  bool failed_ = false;
};

TEST(LogWriter, FailedWriteToAStreamIsLostAndTheNextGoes) {
  FailingOnceBuffer buffer;
  std::ostream out(&buffer);
  LogWriter log(tallowmere::stream_sink(out), note);
  log.write("lost\n");
  ASSERT_TRUE(log.flush(30s));
  log.write("kept\n");
  ASSERT_TRUE(log.flush(30s));
  EXPECT_EQ(buffer.str(), "kept\n");
}

TEST(LogStream, QueuesEachWholeLineAsWritten) {
  std::ostringstream out;
  {
    LogWriter writer(tallowmere::stream_sink(out), note);
    LogStream log(writer);
    // A whole line; a line in two writes, the second ending another line
    // too; a line a character at a time.
    log << "one\n" << "tw" << "o\nthree\n";
    log << 'f' << 'o' << 'u' << 'r' << '\n';
    log.flush();
    ASSERT_TRUE(writer.flush(30s));
    EXPECT_EQ(out.str(), "one\ntwo\nthree\nfour\n");
    log << "no end yet";
    ASSERT_TRUE(writer.flush(30s));
    EXPECT_EQ(out.str(), "one\ntwo\nthree\nfour\n") << "a line goes only once it is whole";
  }
}

}  // namespace
