#include "devservice/http_edge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ds = tallowmere::devservice;

namespace {

TEST(HostAllowList, AllowsOnlyNamesOfThisServerWithItsPort) {
  const struct {
    const char* what;
    std::string listen;
    int port;
    std::string host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1 with the port", "127.0.0.1", 8787, "127.0.0.1:8787", true},
      {"localhost", "127.0.0.1", 8787, "localhost:8787", true},
      {"localhost in capitals", "127.0.0.1", 8787, "LocalHost:8787", true},
      {"IPv6 loopback", "127.0.0.1", 8787, "[::1]:8787", true},
      {"another listening loopback address", "127.8.9.10", 9000, "127.8.9.10:9000", true},
      {"the remote address it listens on", "192.168.1.2", 8787, "192.168.1.2:8787", true},
      {"the IPv6 address it listens on", "fd00::5", 8787, "[fd00::5]:8787", true},
      {"no port means 80", "127.0.0.1", 80, "localhost", true},
      {"a rebound name", "127.0.0.1", 8787, "rebound.example:8787", false},
      {"a name ending in localhost", "127.0.0.1", 8787, "evil.localhost:8787", false},
      {"localhost with a trailing dot", "127.0.0.1", 8787, "localhost.:8787", false},
      {"another loopback address", "127.0.0.1", 8787, "127.0.0.2:8787", false},
      {"the right name on another port", "127.0.0.1", 8787, "127.0.0.1:8788", false},
      {"no port where the port is not 80", "127.0.0.1", 8787, "127.0.0.1", false},
      {"a port that is not a number", "127.0.0.1", 8787, "127.0.0.1:87a", false},
      {"an empty port", "127.0.0.1", 8787, "127.0.0.1:", false},
      {"IPv6 without brackets", "::1", 8787, "::1:8787", false},
      {"an unclosed bracket", "::1", 8787, "[::1:8787", false},
      {"the wildcard address it listens on", "0.0.0.0", 8787, "192.168.1.2:8787", false},
      {"empty", "127.0.0.1", 8787, "", false},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    EXPECT_EQ(ds::HostAllowList(c.listen, c.port).allows(c.host), c.allowed) << c.what << ": " << c.host;
  }
}

TEST(HttpEdge, RefusesWhatTheServiceMustNotSee) {
  const ds::HostAllowList hosts("127.0.0.1", 8787);
  using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
  const struct {
    const char* what;
    std::string_view method;
    Fields fields;
    int status;  // 0: let through
    std::string_view code;
  } cases[] = {
      {"a plain GET", "GET", {{"Host", "127.0.0.1:8787"}}, 0, ""},
      {"field names in any case", "POST", {{"hOsT", "localhost:8787"}, {"content-length", "2"}}, 0, ""},
      {"the same length twice", "POST", {{"Host", "localhost:8787"}, {"Content-Length", "2"}, {"Content-Length", "2"}},
       0, ""},
      {"no Host", "GET", {{"Accept", "*/*"}}, 400, "bad_request"},
      {"two Host fields", "GET", {{"Host", "127.0.0.1:8787"}, {"Host", "127.0.0.1:8787"}}, 400, "bad_request"},
      {"two Host fields, one foreign", "GET", {{"Host", "127.0.0.1:8787"}, {"host", "evil.example"}}, 400,
       "bad_request"},
      {"conflicting lengths", "POST", {{"Host", "localhost:8787"}, {"Content-Length", "2"}, {"Content-Length", "3"}},
       400, "bad_request"},
      {"a length beside chunked", "POST",
       {{"Host", "localhost:8787"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400, "bad_request"},
      {"chunked, then a length", "POST",
       {{"Host", "localhost:8787"}, {"transfer-encoding", "chunked"}, {"content-length", "0"}}, 400, "bad_request"},
      {"chunked alone", "POST", {{"Host", "localhost:8787"}, {"Transfer-Encoding", "chunked"}}, 0, ""},
      {"an unknown method", "BREW", {{"Host", "127.0.0.1:8787"}}, 400, "bad_request"},
      {"a rebound name on GET", "GET", {{"Host", "rebound.example:8787"}}, 421, "misdirected_request"},
      {"a rebound name on POST", "POST", {{"Host", "rebound.example:8787"}, {"Origin", "http://rebound.example:8787"}},
       421, "misdirected_request"},
  };
  for (const auto& c : cases) {
    const auto refused = ds::refusal({c.method, c.fields}, hosts);
    ASSERT_EQ(refused.has_value(), c.status != 0) << c.what;
    if (!refused) continue;
    EXPECT_EQ(refused->status, c.status) << c.what;
    EXPECT_NE(refused->body.find(R"({"code":")" + std::string(c.code) + R"(",)"), std::string::npos)
        << c.what << ": " << refused->body;
    EXPECT_EQ(refused->headers, (std::vector<std::pair<std::string, std::string>>{{"Connection", "close"}}))
        << c.what;
  }
}

}  // namespace
