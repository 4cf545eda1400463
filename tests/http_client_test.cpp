#include "agent/http_client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <thread>

#include "agent/http_transport.hpp"
#include "agent/http_url.hpp"
#include "support/gzip_pieces.hpp"
#include "support/http_test_server.hpp"
#include "support/scratch.hpp"

namespace tallowmere::agent {
namespace {

using testing::CannedReply;
using testing::http_reply;
using testing::RecordedRequest;
using testing::TestServer;

sys::EnvironmentLookup fake_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A client that sees no proxy variables, whatever the test machine has set.
HttpOptions quiet_options(Duration timeout = std::chrono::seconds(5)) {
  return HttpOptions{.timeout = timeout, .environment = fake_environment({})};
}

CannedReply reply(std::string_view status, std::string_view body, std::string_view headers = "") {
  return CannedReply{http_reply(status, body, headers)};
}

HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, std::nullopt}; }

// The port in the request's Host field.
std::string port_of(const RecordedRequest& req) {
  for (const auto& line : req.header_lines()) {
    if (line.starts_with("Host: ")) return line.substr(line.rfind(':') + 1);
  }
  return "";
}

// The request line a proxy received, with a default ":80" dropped: WinHTTP
// under Wine names it in the absolute form, which means the same.
std::string proxied_line(const RecordedRequest& req) {
  std::string line = req.request_line();
  if (const auto at = line.find(":80/"); at != std::string::npos) line.erase(at, 3);
  return line;
}

bool has_line(const RecordedRequest& req, const std::string& line) {
  const auto lines = req.header_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gzip with stored (uncompressed) deflate blocks.
std::string gzip_stored(std::string_view data) {
  std::uint32_t table[256];
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;

  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t at = 0;
  do {
    const std::size_t chunk = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + chunk == data.size();
    out.push_back(last ? '\x01' : '\x00');
    le(out, static_cast<std::uint32_t>(chunk), 2);
    le(out, static_cast<std::uint32_t>(~chunk & 0xFFFF), 2);
    out.append(data.substr(at, chunk));
    at += chunk;
  } while (at < data.size());
  le(out, crc, 4);
  le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

TEST(HttpClientTest, ReplyBodyLimitCountsDecompressedBytes) {
  const std::string exact(1048576, 'x');
  const std::string over = exact + "y";
  constexpr std::size_t kRaised = 2 * 1048576;
  struct Case {
    const char* what;
    std::string reply;
    std::size_t limit;
    std::string body;
  } cases[] = {
      {"exactly the limit", http_reply("200 OK", exact), kReplyBodyLimit, exact},
      {"one byte over", http_reply("200 OK", over), kReplyBodyLimit, exact},
      {"gzip, one byte over once inflated", http_reply("200 OK", gzip_stored(over), "Content-Encoding: gzip\r\n"),
       kReplyBodyLimit, exact},
      {"gzip under the limit", http_reply("200 OK", gzip_stored("abc"), "Content-Encoding: gzip\r\n"),
       kReplyBodyLimit, "abc"},
      {"a raised limit takes the whole body", http_reply("200 OK", over), kRaised, over},
      {"a raised limit, gzip", http_reply("200 OK", gzip_stored(over), "Content-Encoding: gzip\r\n"), kRaised, over},
      {"a lowered limit cuts", http_reply("200 OK", over), 10, exact.substr(0, 10)},
      {"a lowered limit cuts the inflated bytes", http_reply("200 OK", gzip_stored(over), "Content-Encoding: gzip\r\n"),
       10, exact.substr(0, 10)},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest&) { return CannedReply{c.reply}; });
    HttpOptions options = quiet_options();
    options.body_limit = c.limit;
    HttpClient client(options);
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << c.what;
    EXPECT_EQ(r->body.size(), c.body.size()) << c.what;
    EXPECT_TRUE(r->body == c.body) << c.what;
  }
}

TEST(HttpClientTest, GzipReplyIsInflatedAndRequestAnnouncesGzip) {
  // {"device_id":7,"status":"bound"} compressed by gzip -9n.
  const std::string compressed(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x49\x2d\xcb\x4c\x4e\x8d\xcf\x4c\x51\xb2\x32\xd7\x51\x2a"
      "\x2e\x49\x2c\x29\x2d\x56\xb2\x52\x4a\xca\x2f\xcd\x4b\x51\xaa\x05\x00\x32\x1a\xec\x96\x20\x00\x00\x00",
      52);
  TestServer server([&](const RecordedRequest&) {
    return reply("200 OK", compressed, "Content-Encoding: gzip\r\n");
  });
  HttpClient client(quiet_options());
  auto r = client.send(Context::background(), get(server.url() + "/x"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, R"({"device_id":7,"status":"bound"})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(has_line(server.requests()[0], "Accept-Encoding: gzip"));
}

// A body sent in pieces that each inflate to a whole number of 16 KiB and
// arrive in reads of their own: each read's input fills the inflater's
// output exactly, which is no end of the stream.
TEST(HttpClientTest, GzipBodyInPiecesIsReadWhole) {
  const std::string data = testing::sample_text(96 * 1024);
  for (const std::size_t piece_size : {16384, 32768, 65536}) {
    const auto pieces = testing::compressed_pieces(data, {.level = 6, .flush_every = piece_size});
    std::size_t compressed_size = 0;
    for (const auto& piece : pieces) compressed_size += piece.size();
    TestServer server([&](const RecordedRequest&) {
      return CannedReply{.bytes = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                  std::to_string(compressed_size) + "\r\nConnection: close\r\n\r\n",
                         .pieces = pieces};
    });
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    ASSERT_TRUE(r) << piece_size << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << piece_size;
    EXPECT_EQ(r->body.size(), data.size()) << piece_size;
    EXPECT_TRUE(r->body == data) << piece_size;
  }
}

// zlib's raw deflate (no wrapper), as some servers send for "deflate".
std::string raw_deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Both transports read a body by one rule: gzip (the coding the agent asks
// for) is inflated, and a body that does not decode fails the request with
// the reason, whatever its status; what follows the stream's end is ignored.
TEST(HttpClientTest, CompressedBodiesDecodeOrFail) {
  const std::string data = testing::sample_text(50000);
  const std::string whole = testing::compressed(data);
  std::string crc_changed = whole;
  crc_changed[crc_changed.size() - 8] ^= 1;
  std::string data_changed = whole;
  data_changed[whole.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    std::string headers;
    std::string body;
    const char* fails_with;  // null: the body reads as `data`
  } cases[] = {
      {"whole", "Content-Encoding: gzip\r\n", whole, nullptr},
      {"old name", "Content-Encoding: x-gzip\r\n", whole, nullptr},
      {"garbage after the end", "Content-Encoding: gzip\r\n", whole + "garbage", nullptr},
      {"identity", "Content-Encoding: identity\r\n", data, nullptr},
      {"cut in the middle", "Content-Encoding: gzip\r\n", whole.substr(0, whole.size() / 2), "ends before"},
      {"check value missing", "Content-Encoding: gzip\r\n", whole.substr(0, whole.size() - 4), "ends before"},
      {"check value wrong", "Content-Encoding: gzip\r\n", crc_changed, "corrupt"},
      {"data changed", "Content-Encoding: gzip\r\n", data_changed, "corrupt"},
      {"not gzip at all", "Content-Encoding: gzip\r\n", data, "corrupt"},
      {"zlib deflate, not asked for", "Content-Encoding: deflate\r\n",
       testing::compressed(data, {.gzip = false}), "\"deflate\""},
      {"raw deflate, not asked for", "Content-Encoding: deflate\r\n", raw_deflate(data), "\"deflate\""},
      {"gzip twice in one field", "Content-Encoding: gzip, gzip\r\n", testing::compressed(whole), "\"gzip, gzip\""},
      {"gzip twice in two fields", "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n",
       testing::compressed(whole), "\"gzip,"},
      {"brotli", "Content-Encoding: br\r\n", data, "\"br\""},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest&) { return reply("200 OK", c.body, c.headers); });
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    if (c.fails_with == nullptr) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->status, 200) << c.what;
      EXPECT_TRUE(r->body == data) << c.what << ": " << r->body.size() << " bytes";
    } else {
      ASSERT_FALSE(r) << c.what << ": read as " << r->body.size() << " bytes";
      EXPECT_NE(r.error().message().find(c.fails_with), std::string::npos) << c.what << ": " << r.error().message();
    }
  }
}

// A reply with no body under a coding has nothing to decode.
TEST(HttpClientTest, EmptyBodyUnderACodingIsEmpty) {
  for (const char* coding : {"gzip", "br"}) {
    TestServer server([&](const RecordedRequest&) {
      return reply("204 No Content", "", "Content-Encoding: " + std::string(coding) + "\r\n");
    });
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    ASSERT_TRUE(r) << coding << ": " << r.error().message();
    EXPECT_EQ(r->status, 204) << coding;
    EXPECT_EQ(r->body, "") << coding;
  }
}

TEST(HttpClientTest, RedirectsKeepOrDropMethodAndBody) {
  struct Case {
    const char* what;
    int status;
    std::string second_request_line;
    std::string second_body;
    bool content_type_kept;
  } cases[] = {
      {"307", 307, "POST /next HTTP/1.1", R"({"a":1})", true},
      {"308", 308, "POST /next HTTP/1.1", R"({"a":1})", true},
      {"301", 301, "GET /next HTTP/1.1", "", false},
      {"302", 302, "GET /next HTTP/1.1", "", false},
      {"303", 303, "GET /next HTTP/1.1", "", false},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest& req) {
      if (req.request_line().starts_with("POST /first ")) {
        return reply(std::to_string(c.status) + " Moved", "", "Location: /next\r\n");
      }
      return reply("200 OK", "done");
    });
    HttpClient client(quiet_options());
    HttpRequest request{"POST", server.url() + "/first", {{"Content-Type", "application/json"}}, R"({"a":1})"};
    auto r = client.send(Context::background(), request);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << c.what;
    EXPECT_EQ(r->body, "done") << c.what;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.what;
    EXPECT_EQ(requests[1].request_line(), c.second_request_line) << c.what;
    EXPECT_EQ(requests[1].body, c.second_body) << c.what;
    EXPECT_EQ(has_line(requests[1], "Content-Type: application/json"), c.content_type_kept) << c.what;
    EXPECT_EQ(has_line(requests[1], "Content-Length: 7"), c.content_type_kept) << c.what;
  }
}

TEST(HttpClientTest, AuthorizationStaysWithTheFirstHost) {
  // 127.0.0.1 and localhost are different host names; once the token has
  // been held back it stays back, even when the chain returns to the first host.
  TestServer server([&](const RecordedRequest& req) {
    const std::string line = req.request_line();
    const std::string port = port_of(req);
    if (line.starts_with("GET /a ")) return reply("302 Found", "", "Location: /b\r\n");
    if (line.starts_with("GET /b ")) return reply("302 Found", "", "Location: http://localhost:" + port + "/c\r\n");
    if (line.starts_with("GET /c ")) return reply("307 Redirect", "", "Location: http://127.0.0.1:" + port + "/d\r\n");
    return reply("200 OK", "end");
  });
  HttpClient client(quiet_options());
  HttpRequest request{"GET", server.url() + "/a", {{"Authorization", "Bearer tok"}}, std::nullopt};
  auto r = client.send(Context::background(), request);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "end");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* what[] = {"first request", "same host", "other host", "back on the first host"};
  const bool expected[] = {true, true, false, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(has_line(requests[i], "Authorization: Bearer tok"), expected[i]) << what[i];
  }
}

TEST(HttpClientTest, AuthorizationStaysOffAnotherPortOfTheSameHost) {
  // Another port may be another program on the same machine.
  TestServer other([](const RecordedRequest&) { return reply("200 OK", "end"); });
  TestServer first([&](const RecordedRequest&) {
    return reply("307 Temporary Redirect", "", "Location: " + other.url() + "/b\r\n");
  });
  HttpClient client(quiet_options());
  HttpRequest request{"GET", first.url() + "/a", {{"Authorization", "Bearer tok"}}, std::nullopt};
  auto r = client.send(Context::background(), request);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "end");
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_TRUE(has_line(first.requests()[0], "Authorization: Bearer tok"));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(has_line(other.requests()[0], "Authorization: Bearer tok"));
}

// A field value with a line break would become fields of its own on the
// wire; nothing of such a request is sent, on either platform's transport.
TEST(HttpClientTest, HeaderFieldsWithLineBreaksOrNulAreNotSent) {
  const struct {
    const char* what;
    std::string name;
    std::string value;
  } cases[] = {
      {"CR LF in a token", "Authorization", "Bearer tok-1\r\nX-Injected: yes"},
      {"LF alone", "Authorization", "Bearer tok-1\nX-Injected: yes"},
      {"CR alone", "Authorization", "Bearer tok-1\rX-Injected: yes"},
      {"NUL", "Authorization", std::string("Bearer tok-1\0X", 15)},
      {"line break in the name", "X-A\r\nX-Injected", "yes"},
  };
  for (const auto& c : cases) {
    TestServer server([](const RecordedRequest&) { return reply("200 OK", "end"); });
    HttpClient client(quiet_options());
    const HttpRequest request{"GET", server.url() + "/a", {{"Accept", "application/json"}, {c.name, c.value}},
                              std::nullopt};
    auto r = client.send(Context::background(), request);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message().ends_with("holds a line break or NUL")) << c.what << ": " << r.error().message();
    EXPECT_EQ(r.error().message().find("tok-1"), std::string::npos) << c.what << ": the value stays out of the message";
    EXPECT_TRUE(server.requests().empty()) << c.what;
  }
  // A tab is white space inside a field value, not a break.
  TestServer server([](const RecordedRequest&) { return reply("200 OK", "end"); });
  HttpClient client(quiet_options());
  auto r = client.send(Context::background(), HttpRequest{"GET", server.url() + "/a", {{"X-A", "a\tb"}}, std::nullopt});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
}

// Answers from a script of addresses, records what each request carried,
// and lets a test walk redirect chains between any hosts and schemes.
class ScriptedTransport final : public HttpTransport {
 public:
  struct Sent {
    std::string url;
    bool authorization;
    bool operator==(const Sent&) const = default;
  };

  ScriptedTransport(std::map<std::string, TransportReply> replies, std::shared_ptr<std::vector<Sent>> sent)
      : replies_(std::move(replies)), sent_(std::move(sent)) {}

  ExchangeResult exchange(const Context&, SteadyTime, const TransportRequest& request) const override {
    const bool authorization = std::any_of(request.headers.begin(), request.headers.end(),
                                           [](const auto& field) { return field.first == "Authorization"; });
    sent_->push_back({request.url.text(), authorization});
    const auto it = replies_.find(request.url.text());
    if (it == replies_.end()) return TransportReply{200, "", "end"};
    return it->second;
  }

 private:
  std::map<std::string, TransportReply> replies_;
  std::shared_ptr<std::vector<Sent>> sent_;
};

TEST(HttpClientTest, AuthorizationAcrossRedirectHops) {
  using Sent = ScriptedTransport::Sent;
  struct Hop {
    std::string url;
    long status;           // of its reply; 200 ends the chain
    std::string location;  // where its reply sends the next request
    bool authorization;    // expected on this request
  };
  const struct {
    const char* what;
    std::vector<Hop> hops;
  } cases[] = {
      {"https down to http on the same host",
       {{"https://a.test/1", 302, "http://a.test/2", true}, {"http://a.test/2", 200, "", false}}},
      {"307 from https down to http",
       {{"https://a.test/1", 307, "http://a.test/2", true}, {"http://a.test/2", 200, "", false}}},
      {"https down to http with the port kept",
       {{"https://a.test:8443/1", 302, "http://a.test:8443/2", true}, {"http://a.test:8443/2", 200, "", false}}},
      {"upper-case scheme",
       {{"https://a.test/1", 301, "HTTP://a.test/2", true}, {"http://a.test/2", 200, "", false}}},
      {"https down to an http subdomain",
       {{"https://a.test/1", 302, "http://api.a.test/2", true}, {"http://api.a.test/2", 200, "", false}}},
      {"another port on the same host",
       {{"https://a.test/1", 302, "https://a.test:8443/2", true}, {"https://a.test:8443/2", 200, "", false}}},
      {"http to another port on a loopback address",
       {{"http://127.0.0.1:8080/1", 307, "http://127.0.0.1:9090/2", true},
        {"http://127.0.0.1:9090/2", 200, "", false}}},
      {"the default port written out is the same port",
       {{"https://a.test/1", 302, "https://a.test:443/2", true}, {"https://a.test:443/2", 200, "", true}}},
      {"dropped on another port, not taken up again back on the first",
       {{"https://a.test/1", 302, "https://a.test:8443/2", true},
        {"https://a.test:8443/2", 302, "https://a.test/3", false},
        {"https://a.test/3", 200, "", false}}},
      {"dropped on the way down, not taken up again on https",
       {{"https://a.test/1", 302, "http://a.test/2", true},
        {"http://a.test/2", 302, "https://a.test/3", false},
        {"https://a.test/3", 200, "", false}}},
      {"http up to https",
       {{"http://a.test/1", 302, "https://a.test/2", true}, {"https://a.test/2", 200, "", false}}},
      {"https to https", {{"https://a.test/1", 308, "/2", true}, {"https://a.test/2", 200, "", true}}},
      {"https to an https subdomain",
       {{"https://a.test/1", 302, "https://api.a.test/2", true}, {"https://api.a.test/2", 200, "", false}}},
      {"scheme-relative keeps https", {{"https://a.test/1", 302, "//a.test/2", true}, {"https://a.test/2", 200, "", true}}},
      {"http to http", {{"http://a.test/1", 302, "/2", true}, {"http://a.test/2", 200, "", true}}},
      {"https to another host", {{"https://a.test/1", 302, "https://b.test/2", true}, {"https://b.test/2", 200, "", false}}},
  };
  for (const auto& c : cases) {
    std::map<std::string, TransportReply> replies;
    std::vector<Sent> want;
    for (const Hop& hop : c.hops) {
      if (hop.status != 200) replies[hop.url] = TransportReply{hop.status, hop.location, ""};
      want.push_back({hop.url, hop.authorization});
    }
    auto sent = std::make_shared<std::vector<Sent>>();
    HttpClient client(quiet_options(), std::make_unique<ScriptedTransport>(replies, sent));
    const auto r = client.send(Context::background(),
                               HttpRequest{"GET", c.hops.front().url, {{"Authorization", "Bearer tok"}}, std::nullopt});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->body, "end") << c.what;
    ASSERT_EQ(sent->size(), want.size()) << c.what;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*sent)[i].url, want[i].url) << c.what << ", request " << i + 1;
      EXPECT_EQ((*sent)[i].authorization, want[i].authorization) << c.what << ", request " << i + 1 << " to " << want[i].url;
    }
  }
}

// One rule for the Location value on every platform: HTTP's optional white
// space (spaces and tabs) around it goes, anything else stays: a control
// character makes the address unusable.
TEST(HttpClientTest, LocationLosesSpacesAndTabsOnly) {
  const struct {
    const char* what;
    std::string location;
    std::string next;  // the request that follows; empty: none
    bool fails;        // the redirect is refused
  } cases[] = {
      {"spaces and tabs around", " \t /next\t ", "http://a.test/next", false},
      {"only spaces: no target", "  ", "", false},
      {"form feed after", "/next\f", "", true},
      {"vertical tab before", "\v/next", "", true},
      {"no-break space after is part of the address", "/next\u00a0", "http://a.test/next\u00a0", false},
  };
  for (const auto& c : cases) {
    auto sent = std::make_shared<std::vector<ScriptedTransport::Sent>>();
    HttpClient client(quiet_options(),
                      std::make_unique<ScriptedTransport>(
                          std::map<std::string, TransportReply>{{"http://a.test/start", {302, c.location, "moved"}}}, sent));
    const auto r = client.send(Context::background(), get("http://a.test/start"));
    if (c.fails) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().message().find("malformed input"), std::string::npos) << c.what << ": " << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->body, c.next.empty() ? "moved" : "end") << c.what;
    }
    ASSERT_EQ(sent->size(), c.next.empty() ? 1u : 2u) << c.what;
    if (!c.next.empty()) {
      EXPECT_EQ((*sent)[1].url, c.next) << c.what;
    }
  }
}

// What each transport hands over as the Location value: the rule above
// decides on both platforms.
TEST(HttpClientTest, TransportKeepsWhatSurroundsTheLocation) {
  const struct {
    const char* what;
    std::string location;
    bool followed;
  } cases[] = {
      {"spaces and tabs", "\t /next \t", true},
      {"form feed", "/next\f", false},
      {"vertical tab", "\v/next", false},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest& req) {
      if (req.request_line().starts_with("GET /start ")) return reply("302 Found", "moved", "Location:" + c.location + "\r\n");
      return reply("200 OK", "end");
    });
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/start"));
    EXPECT_EQ(r.has_value(), c.followed) << c.what << ": " << (r ? r->body : r.error().message());
    EXPECT_EQ(server.requests().size(), c.followed ? 2u : 1u) << c.what;
    if (c.followed && server.requests().size() == 2) {
      EXPECT_EQ(server.requests()[1].request_line(), "GET /next HTTP/1.1") << c.what;
    }
  }
}

TEST(HttpClientTest, RedirectLimitIsTenRequests) {
  // Each request names how many redirects remain before the final reply.
  const auto chain = [](const RecordedRequest& req) {
    const std::string line = req.request_line();
    const int left = std::stoi(line.substr(line.find("/r") + 2));
    if (left == 0) return reply("200 OK", "arrived");
    return reply("302 Found", "", "Location: r" + std::to_string(left - 1) + "\r\n");
  };
  {
    TestServer server(chain);
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/r9"));
    ASSERT_TRUE(r) << "nine redirects: " << r.error().message();
    EXPECT_EQ(r->body, "arrived");
    EXPECT_EQ(server.requests().size(), 10u);
  }
  {
    TestServer server(chain);
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/r10"));
    ASSERT_FALSE(r) << "ten redirects";
    EXPECT_NE(r.error().message().find("stopped after 10 redirects"), std::string::npos) << r.error().message();
    EXPECT_EQ(server.requests().size(), 10u);
  }
}

TEST(HttpClientTest, RedirectWithoutLocationIsTheReply) {
  TestServer server([](const RecordedRequest&) { return reply("302 Found", "nowhere"); });
  HttpClient client(quiet_options());
  auto r = client.send(Context::background(), get(server.url() + "/x"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "nowhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTest, RelativeLocationsResolveAgainstTheCurrentAddress) {
  struct Case {
    const char* location;
    const char* target;
  } cases[] = {
      {"next", "/api/v1/next"},
      {"../up", "/api/up"},
      {"/root?q=1", "/root?q=1"},
      {"//127.0.0.1:PORT/scheme-relative", "/scheme-relative"},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest& req) {
      if (req.request_line().starts_with("GET /api/v1/start ")) {
        std::string location = c.location;
        if (const auto at = location.find("PORT"); at != std::string::npos) location.replace(at, 4, port_of(req));
        return reply("301 Moved", "", "Location: " + location + "\r\n");
      }
      return reply("200 OK", "ok");
    });
    HttpClient client(quiet_options());
    auto r = client.send(Context::background(), get(server.url() + "/api/v1/start"));
    ASSERT_TRUE(r) << c.location << ": " << r.error().message();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.location;
    EXPECT_EQ(requests[1].request_line(), std::string("GET ") + c.target + " HTTP/1.1") << c.location;
  }
}

TEST(HttpClientTest, CancellationEndsAStalledRequest) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // The server cancels as soon as the request has arrived, then says nothing.
  TestServer server([&cancel = cancel](const RecordedRequest&) {
    cancel();
    return CannedReply{"", true};
  });
  HttpClient client(quiet_options(std::chrono::seconds(20)));
  auto r = client.send(ctx, get(server.url() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context canceled"), std::string::npos) << r.error().message();
}

TEST(HttpClientTest, AContextAlreadyCancelledSendsNothing) {
  TestServer server([](const RecordedRequest&) { return reply("200 OK", "ok"); });
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  cancel();
  HttpClient client(quiet_options());
  auto r = client.send(ctx, get(server.url() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context canceled"), std::string::npos) << r.error().message();
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, TimeLimitsBeforeAndAfterTheReplyHeader) {
  {
    TestServer server([](const RecordedRequest&) { return CannedReply{"", true}; });
    HttpClient client(quiet_options(std::chrono::milliseconds(200)));
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    ASSERT_FALSE(r) << "no header: the limit is a failure";
    EXPECT_NE(r.error().message().find("time limit"), std::string::npos) << r.error().message();
  }
  {
    TestServer server([](const RecordedRequest&) { return CannedReply{"", true}; });
    HttpClient client(quiet_options(std::chrono::seconds(20)));
    auto [ctx, cancel] = Context::with_timeout(Context::background(), std::chrono::milliseconds(200));
    auto r = client.send(ctx, get(server.url() + "/x"));
    ASSERT_FALSE(r) << "the caller's deadline";
    EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos) << r.error().message();
  }
  {
    // The header promises 100 bytes; 5 come, then silence.
    TestServer server([](const RecordedRequest&) {
      return CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", true};
    });
    HttpClient client(quiet_options(std::chrono::milliseconds(300)));
    auto r = client.send(Context::background(), get(server.url() + "/x"));
    ASSERT_TRUE(r) << "after the header the limit only ends the body: " << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

TEST(HttpClientTest, BrokenConnectionAfterTheHeaderKeepsThePartialBody) {
  TestServer server([](const RecordedRequest&) {
    return CannedReply{"HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\npartial"};
  });
  HttpClient client(quiet_options());
  auto r = client.send(Context::background(), get(server.url() + "/x"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "partial");
}

TEST(HttpClientTest, ExchangeFailures) {
  HttpClient client(quiet_options());
  struct Case {
    const char* what;
    std::string url;
    const char* contains;
  } cases[] = {
      {"address that does not parse", "http://exa mple.com/", "parse"},
      {"unsupported scheme", "ftp://127.0.0.1:1/x", "ftp"},
      {"nothing listening", "", "127.0.0.1"},
  };
  {
    // A port that was just in use and is now closed.
    std::string closed;
    {
      TestServer gone([](const RecordedRequest&) { return reply("200 OK", ""); });
      closed = gone.url() + "/x";
    }
    cases[2].url = closed;
  }
  for (const auto& c : cases) {
    auto r = client.send(Context::background(), get(c.url));
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().message().find(c.contains), std::string::npos) << c.what << ": " << r.error().message();
  }
}

TEST(HttpClientTest, UntrustedCertificateIsRefused) {
  TestServer server([](const RecordedRequest&) { return reply("200 OK", "secret"); },
                    testing::self_signed_identity());
  HttpClient client(quiet_options());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = client.send(Context::background(), get(server.url(host) + "/x"));
    ASSERT_FALSE(r) << host;
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << host << ": " << r.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, ProxyFromTheEnvironment) {
  TestServer proxy([](const RecordedRequest& req) {
    if (req.request_line().starts_with("CONNECT ")) return reply("403 Forbidden", "");
    return reply("200 OK", "via proxy");
  });
  TestServer direct([](const RecordedRequest&) { return reply("200 OK", "direct"); });
  // Without a scheme the proxy address means http://.
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  HttpClient client(HttpOptions{.timeout = std::chrono::seconds(5),
                                .environment = fake_environment({{"HTTP_PROXY", proxy_address},
                                                                 {"HTTPS_PROXY", "http://" + proxy_address}})});

  auto r = client.send(Context::background(), get("http://service.test/api/v1/agent/commands"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "via proxy");

  auto tunnel = client.send(Context::background(), get("https://service.test/api/v1/agent/commands"));
  EXPECT_FALSE(tunnel) << "the proxy refused the tunnel";

  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto d = client.send(Context::background(), get(direct.url(host) + "/x"));
    ASSERT_TRUE(d) << host << ": " << d.error().message();
    EXPECT_EQ(d->body, "direct") << host;
  }

  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(proxied_line(seen[0]), "GET http://service.test/api/v1/agent/commands HTTP/1.1");
  EXPECT_EQ(seen[1].request_line(), "CONNECT service.test:443 HTTP/1.1");
  EXPECT_EQ(direct.requests().size(), 2u);
}

TEST(HttpClientTest, ProxyIsChosenAgainForEachRedirect) {
  TestServer proxy([](const RecordedRequest&) { return reply("200 OK", "via proxy"); });
  TestServer start([](const RecordedRequest&) {
    return reply("302 Found", "", "Location: http://service.test/elsewhere\r\n");
  });
  HttpClient client(HttpOptions{
      .timeout = std::chrono::seconds(5),
      .environment = fake_environment({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}})});
  auto r = client.send(Context::background(), get(start.url() + "/x"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxied_line(proxy.requests()[0]), "GET http://service.test/elsewhere HTTP/1.1");
}

TEST(HttpClientTest, ServesSeveralRequestsAtOnce) {
  TestServer server([](const RecordedRequest& req) { return reply("200 OK", req.request_line()); });
  HttpClient client(quiet_options());
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const auto r = client.send(Context::background(), get(server.url() + path));
        if (r && r->body == "GET " + path + " HTTP/1.1") ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 20);
}

TEST(ProxyTest, SettingsPreferUpperCase) {
  const auto s = ProxySettings::from(fake_environment({{"HTTP_PROXY", "upper:1"},
                                                       {"http_proxy", "lower:1"},
                                                       {"HTTPS_PROXY", ""},
                                                       {"https_proxy", "lower:2"},
                                                       {"no_proxy", "example.com"}}));
  EXPECT_EQ(s.http_proxy, "upper:1");
  EXPECT_EQ(s.https_proxy, "lower:2") << "an empty upper-case value counts as unset";
  EXPECT_EQ(s.no_proxy, "example.com");
}

// The client's default environment is the process's own. Proxy user
// information comes through as the UTF-8 it was set as, on Windows too, where
// the C runtime's narrow copy of the environment is in the ANSI code page.
TEST(ProxyTest, SettingsFromTheProcessEnvironmentAreUtf8) {
  const struct {
    const char* what;
    std::optional<std::string> value;
    const char* want;
  } cases[] = {
      {"ASCII", "http://ann:secret@proxy.lan:3128", "http://ann:secret@proxy.lan:3128"},
      {"Chinese user and password", "http://用户:密码@proxy.lan:3128", "http://用户:密码@proxy.lan:3128"},
      {"letters beyond the BMP", "http://𝄞:ü@proxy.lan", "http://𝄞:ü@proxy.lan"},
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // One variable on Windows, where names ignore case: unset, then set.
    const testing::EnvGuard lower("https_proxy", std::nullopt);
    const testing::EnvGuard upper("HTTPS_PROXY", c.value);
    EXPECT_EQ(ProxySettings::from(sys::process_environment()).https_proxy, c.want) << c.what;
  }
}

TEST(ProxyTest, ProxyFor) {
  const ProxySettings s{.http_proxy = "proxy.lan:3128", .https_proxy = "https://secure.lan:443", .no_proxy = "skip.me"};
  struct Case {
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* want;
  } cases[] = {
      {"http", "service.example", 80, "http://proxy.lan:3128"},
      {"HTTP", "service.example", 80, "http://proxy.lan:3128"},
      {"https", "service.example", 443, "https://secure.lan:443"},
      {"ftp", "service.example", 21, ""},
      {"http", "localhost", 80, ""},
      {"http", "LocalHost", 80, ""},
      {"http", "127.0.0.1", 80, ""},
      {"http", "127.255.0.9", 80, ""},
      {"http", "::1", 80, ""},
      {"http", "[::1]", 80, ""},
      {"http", "::ffff:127.0.0.1", 80, ""},
      {"http", "128.0.0.1", 80, "http://proxy.lan:3128"},
      {"http", "a.skip.me", 80, ""},
      {"http", "notskip.me", 80, "http://proxy.lan:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for(s, c.scheme, c.host, c.port), c.want) << c.scheme << "://" << c.host;
  }
  EXPECT_EQ(proxy_for(ProxySettings{.http_proxy = "", .https_proxy = "x:1", .no_proxy = ""}, "http", "a.b", 80), "")
      << "https proxy is not used for http";
}

TEST(ProxyTest, NoProxyMatching) {
  struct Case {
    const char* no_proxy;
    const char* host;
    std::uint16_t port;
    bool excluded;
  } cases[] = {
      {"", "example.com", 80, false},
      {"*", "anything.example", 443, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "api.example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {".example.com", "api.example.com", 80, true},
      {".example.com", "example.com", 80, false},
      {"*.example.com", "api.example.com", 80, true},
      {"*.example.com", "example.com", 80, false},
      {"EXAMPLE.com", "Api.Example.COM", 80, true},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {" other.org , example.com ", "example.com", 80, true},
      {"other.org,,", "example.com", 80, false},
      {"10.1.2.3", "10.1.2.3", 80, true},
      {"10.1.2.3", "10.1.2.4", 80, false},
      {"10.1.2.3:81", "10.1.2.3", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"192.168.1.0/24", "192.168.1.77", 443, true},
      {"2001:db8::/32", "2001:db8:1::5", 443, true},
      {"2001:db8::/32", "2001:db9::5", 443, false},
      {"2001:db8::1", "[2001:db8::1]", 443, true},
      {"[2001:db8::1]:443", "2001:db8::1", 443, true},
      {"[2001:db8::1]:443", "2001:db8::1", 80, false},
      {"::ffff:10.1.2.3", "10.1.2.3", 80, true},
      {":80", "example.com", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host, c.port), c.excluded)
        << "NO_PROXY=\"" << c.no_proxy << "\" host " << c.host << ":" << c.port;
  }
}

}  // namespace
}  // namespace tallowmere::agent
