/*
 * Records requests in a log and checks the written lines, first with hostile text in them and then
 * with an output stream that is stuck. Recording and writing are separate steps, so a test calls
 * flush() before it reads the output. The stuck output is a stream buffer that holds its writer at
 * a gate until the test opens it.
 */
#include "devservice/request_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>

#include "support/eventually.hpp"
#include "support/gate.hpp"

namespace ds = tallowmere::devservice;
using namespace std::chrono_literals;

namespace {

// getline removes the line breaks, and a last line without one still counts. Empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RequestLog, WritesOneLinePerRequestWithNetworkTextEscaped) {
  std::ostringstream out;
  {
    ds::RequestLog log(out);
    const struct {
      const char* what;
      std::string method, path;
      int status;
      std::string shown;  // after the time
    } cases[] = {
        {"plain", "GET", "/dev/devices", 200, "GET /dev/devices 200"},
        {"percent escapes as sent", "GET", "/dev%2Fdevices%0A", 404, "GET /dev%2Fdevices%0A 404"},
        {"a line break", "GET", "/a\nforged 200", 404, R"(GET /a\nforged 200 404)"},
        {"C1 control, right-to-left override, a byte that is not UTF-8", "POST", "/a\u009b\u202e\xff", 404,
         R"(POST /a\u009b\u202e\xff 404)"},
        {"a terminal sequence in the method", "G\x1b[2JET", "/", 400, R"(G\x1b[2JET / 400)"},
    };
    for (const auto& c : cases) log.record(c.method, c.path, c.status);
    // record() may return before its line is written, so the text is read after this.
    log.flush();
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), std::size(cases)) << out.str();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The time takes 8 characters and two blanks follow, as in "12:34:56  GET /", so the request
      // starts at index 10.
      EXPECT_TRUE(std::regex_match(lines[i].substr(0, 10), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  ")))
          << cases[i].what << ": " << lines[i];
      // substr throws when it starts past the end, so the start is capped at the length of a short
      // line.
      EXPECT_EQ(lines[i].substr(std::min<std::size_t>(10, lines[i].size())), cases[i].shown) << cases[i].what;
    }
  }
}

// Output that takes nothing until the test opens it: a paused terminal.
class BlockedOutput : public std::streambuf {
 public:
  tallowmere::testing::Gate gate;
  // Set by the writing thread and polled by the test, hence atomic.
  std::atomic<bool> entered = false;
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  // The gate is passed before the lock is taken, so text() can still be called while a writer is
  // held.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    entered = true;
    gate.pass();
    std::lock_guard lock(mu_);
    text_.append(data, static_cast<std::size_t>(size));
    return size;
  }
  // The buffer has no storage of its own, so single characters arrive here and go through the same
  // gate.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::mutex mu_;
  std::string text_;
};

TEST(RequestLog, NeverWaitsForBlockedOutputAndCountsWhatItDrops) {
  BlockedOutput output;
  std::ostream out(&output);
  // The 200 later lines take 21 to 23 bytes each, about 4500 together, so a limit of 2048 forces
  // some to be dropped.
  ds::RequestLog log(out, 2048);
  log.record("GET", "/0", 200);
  ASSERT_TRUE(tallowmere::testing::eventually([&] { return output.entered.load(); }, 10s));

  constexpr int more = 200;
  // Recording runs on another thread so that the wait for it can have a time limit.
  auto recording = std::async(std::launch::async, [&] {
    for (int i = 1; i <= more; ++i) log.record("GET", "/" + std::to_string(i), 200);
  });
  ASSERT_EQ(recording.wait_for(10s), std::future_status::ready) << "record() waited for the blocked output";
  // The gate has to open first, since flush() waits for output that could not move otherwise.
  output.gate.open();
  log.flush();

  const auto lines = lines_of(output.text());
  ASSERT_GE(lines.size(), 3u) << output.text();
  // The lines that waited come in order, then the count of those dropped.
  std::smatch dropped;
  ASSERT_TRUE(std::regex_search(lines.back(), dropped,
                                std::regex("^[0-9:]{8}  \\(([0-9]+) request lines dropped while the output was "
                                           "blocked\\)$")))
      << lines.back();
  const std::size_t written = lines.size() - 1;
  for (std::size_t i = 0; i < written; ++i) {
    // Line i must be request i: the earliest requests are kept without a gap, and the dropped ones
    // are the latest.
    EXPECT_TRUE(lines[i].ends_with("  GET /" + std::to_string(i) + " 200")) << lines[i];
  }
  EXPECT_GT(std::stoul(dropped[1]), 0u);
  // Written and dropped lines add up to 201, the first request and the 200 after it; with 90
  // written, the count must say 111.
  EXPECT_EQ(written + std::stoul(dropped[1]), std::size_t{more + 1}) << output.text();

  // Once the output moves, lines flow again.
  log.record("GET", "/after", 200);
  log.flush();
  EXPECT_TRUE(output.text().ends_with("  GET /after 200\n")) << output.text();
}

}  // namespace
