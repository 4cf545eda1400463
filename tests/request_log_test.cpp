#include "devservice/request_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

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
  tallowmere::LogWriter writer(tallowmere::stream_sink(out), ds::RequestLog::dropped_note);
  ds::RequestLog log(writer);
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
  ASSERT_TRUE(log.flush(30s));
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), std::size(cases)) << out.str();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 10), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  ")))
        << cases[i].what << ": " << lines[i];
    EXPECT_EQ(lines[i].substr(std::min<std::size_t>(10, lines[i].size())), cases[i].shown) << cases[i].what;
  }
  EXPECT_TRUE(std::regex_match(ds::RequestLog::dropped_note(7),
                               std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  \\(7 request lines dropped while the output "
                                          "was blocked\\)\n")));
}

}  // namespace
