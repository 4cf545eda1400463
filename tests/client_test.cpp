/*
 * Runs the agent's service client against a loopback server and checks both directions of the
 * exchange. A test sets the canned reply with answer(), makes a call through a fresh client(),
 * then looks at the returned value or error, or at the request the server recorded. The reply must
 * be set before the call and stays in force until it is replaced. Address handling in NewClient is
 * tested apart from the fixture, without a server.
 */
#include "agent/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "agent/http_client.hpp"
#include "project_version.hpp"
#include "support/http_test_server.hpp"

namespace tallowmere::agent {
namespace {

using testing::CannedReply;
using testing::http_reply;
using testing::RecordedRequest;
using testing::TestServer;

// The outcome of an operation, without its value.
template <class T>
Result<> status_of(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// Takes its argument by value, so the caller's list keeps its order while the sorted copy is
// compared.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A loopback service whose answer each test sets, and a client pointed at it.
class ClientTest : public ::testing::Test {
 protected:
  // The handler looks up answer_ on each request rather than once, which lets a test change the
  // reply while the server is running. The lock keeps that lookup apart from the assignment in
  // answer().
  ClientTest()
      : server_([this](const RecordedRequest& req) {
          std::lock_guard lock(mu_);
          return answer_(req);
        }) {}

  // The closure owns the reply text, so it outlives the caller's string and can serve any number
  // of requests.
  void answer(std::string reply) {
    std::lock_guard lock(mu_);
    answer_ = [reply = std::move(reply)](const RecordedRequest&) { return CannedReply{reply}; };
  }

  // Each call builds a new client with its own HttpClient, so a change a test makes to one, such
  // as resetting HTTP, does not reach the next. The five-second timeout keeps a stuck exchange
  // from hanging the run.
  Client client() const {
    auto made = NewClient(server_.url());
    EXPECT_TRUE(made);
    Client c = *made;
    // No proxy variables of the test machine get in the way.
    c.HTTP = std::make_shared<HttpClient>(HttpOptions{
        .timeout = std::chrono::seconds(5),
        .environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; }});
    return c;
  }

  // The port is known only once the server is up, so the expected Host line is built from it at
  // run time.
  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mu_;
  // Until answer() is called the reply is an empty 200, which the operations take as success. The
  // wire form test relies on this and sets no reply.
  std::function<CannedReply(const RecordedRequest&)> answer_ = [](const RecordedRequest&) {
    return CannedReply{http_reply("200 OK", "")};
  };
  // Declared last on purpose: mu_ and answer_ are built before the server and destroyed after it,
  // so the handler, which reaches them through this, finds them alive as long as the server
  // exists.
  TestServer server_;
};

// Compares whole requests, so an additional header, a reordered JSON key or a changed escape
// fails. The snapshot mixes true, false, negative and unset values; DockerOK is not set here and
// must still be sent as false.
TEST_F(ClientTest, WireFormOfEachOperation) {
  probe::Snapshot snapshot;
  snapshot.CapturedAt = 1700000000;
  snapshot.NodeOnline = true;
  snapshot.PiDesktopOK = true;
  snapshot.SyncLag = -3;
  snapshot.Ports = {{31400, true}, {31401, false}};
  snapshot.CoreVersion = "pi-node:testnet2";

  struct Case {
    const char* what;
    // Returns only success or error, so that operations with different result types fit in one
    // table.
    std::function<Result<>(const Client&)> call;
    std::string request_line;
    std::string body;
    std::vector<std::string> headers;  // besides Host, Accept, Accept-Encoding and User-Agent
  };
  const std::string json_type = "Content-Type: application/json";
  const Case cases[] = {
      {"register, token trimmed",
       [](const Client& c) {
         // Space, tab and newline around the token are cut before it goes into the header. The
         // empty name is sent as an empty string, not left out.
         return status_of(c.Register(Context::background(), " \t tok-1 \n",
                                     RegisterInput{"tm-0123456789abcdef0123456789abcdef", "", "windows", "0.1.1"}));
       },
       "POST /api/v1/agents/register HTTP/1.1",
       R"({"device_uid":"tm-0123456789abcdef0123456789abcdef","name":"","platform":"windows","agent_version":"0.1.1"})",
       {"Authorization: Bearer tok-1", json_type, "Content-Length: 107"}},
      {"register escapes the name",
       [](const Client& c) {
         return status_of(
             c.Register(Context::background(), "", RegisterInput{"tm-1", "<PC & \"1\">", "windows", "0.1.1"}));
       },
       "POST /api/v1/agents/register HTTP/1.1",
       R"({"device_uid":"tm-1","name":"\u003cPC \u0026 \"1\"\u003e","platform":"windows","agent_version":"0.1.1"})",
       {json_type, "Content-Length: 103"}},
      {"heartbeat, no token",
       [&snapshot](const Client& c) { return c.Heartbeat(Context::background(), "", snapshot); },
       "POST /api/v1/agent/heartbeat HTTP/1.1",
       R"({"captured_at":1700000000,"node_online":true,"docker_ok":false,"pi_desktop_ok":true,"sync_lag":-3,)"
       R"("ports":[{"port":31400,"listening":true},{"port":31401,"listening":false}],)"
       R"("core_version":"pi-node:testnet2"})",
       {json_type, "Content-Length: 207"}},
      {"commands, token with Unicode spaces around it",
       [](const Client& c) {
         // The bytes around the token are the UTF-8 forms of U+00A0 and U+3000, so trimming has to
         // know Unicode white space and not only the ASCII kind.
         return status_of(c.Commands(Context::background(), "\xC2\xA0tok-2\xE3\x80\x80"));
       },
       "GET /api/v1/agent/commands HTTP/1.1",
       "",
       {"Authorization: Bearer tok-2"}},
      {"commands, blank token",
       [](const Client& c) { return status_of(c.Commands(Context::background(), " \t\n")); },
       "GET /api/v1/agent/commands HTTP/1.1",
       "",
       {}},
      {"result of a failed command: error text kept untrimmed",
       [](const Client& c) {
         // Without a result the "result" key is left out altogether. The error is sent with its
         // leading spaces and newline, unlike the token, which is trimmed.
         return c.CompleteCommand(Context::background(), "tok", 42, "failed", std::nullopt, "  boom\n");
       },
       "POST /api/v1/agent/commands/42/result HTTP/1.1",
       R"({"error":"  boom\n","status":"failed"})",
       {"Authorization: Bearer tok", json_type, "Content-Length: 38"}},
      {"result of a done command with a negative id",
       [](const Client& c) {
         // A blank error text drops the "error" key, so " \t" leaves only result and status in the
         // body. The encoded result goes in as JSON, not as a quoted string.
         return c.CompleteCommand(Context::background(), "tok", -7, "done",
                                  json::Encoded{R"({"docker_ok":true,"started":false})"}, " \t");
       },
       "POST /api/v1/agent/commands/-7/result HTTP/1.1",
       R"({"result":{"docker_ok":true,"started":false},"status":"done"})",
       {"Authorization: Bearer tok", json_type, "Content-Length: 61"}},
  };
  for (const auto& c : cases) {
    // The server's record grows over the whole loop, so the count before the call is what shows
    // that the operation sent exactly one request.
    const auto before = requests().size();
    const auto result = c.call(client());
    ASSERT_TRUE(result) << c.what << ": " << result.error().message();
    // Keeps the returned list in a variable because req below refers to an element of it.
    const auto all = requests();
    ASSERT_EQ(all.size(), before + 1) << c.what;
    const RecordedRequest& req = all.back();
    EXPECT_EQ(req.request_line(), c.request_line) << c.what;
    EXPECT_EQ(req.body, c.body) << c.what;
    std::vector<std::string> want = c.headers;
    // Adds the headers common to all operations; the result is sorted before the comparison, so
    // the order in the table does not matter.
    want.insert(want.end(), {host_line(), "Accept: application/json", "Accept-Encoding: gzip",
                             "User-Agent: Tallowmere-Agent/" + std::string(tallowmere::kProjectVersion)});
    EXPECT_EQ(req.header_lines(), sorted(want)) << c.what;
  }
}

// What doJSON made of one reply.
struct Outcome {
  bool ok = false;
  // Set for a 401 reply, which carries no ApiErrorInfo even if its body has a code and an error
  // text.
  bool unauthorized = false;
  std::optional<ApiErrorInfo> api;
  // The complete text when api is set; otherwise only the required beginning, because the rest may
  // be the JSON reader's own wording. Not looked at on success.
  std::string message;
};

// The status is judged before the body. A 401 is always the unauthorized error. Other failing
// statuses take their message from the "error" key, then from the trimmed body, then from the
// status, as in "HTTP 502". A body is parsed on success only if it is not empty and the caller
// wants a record.
TEST_F(ClientTest, ReplyStatusHandling) {
  struct Case {
    const char* what;
    std::string reply;
    bool wants_record;
    Outcome want;
  };
  // Builds the expectation for a service error. Its text is the message, followed by the code in
  // brackets if there is one: "db down" with "E_DB" reads "db down (E_DB)", while an empty code
  // adds nothing.
  const auto api = [](std::int64_t status, std::string code, std::string message, std::string text) {
    return Outcome{false, false, ApiErrorInfo{status, std::move(code), std::move(message)}, std::move(text)};
  };
  const Outcome success{true, false, std::nullopt, ""};
  const Outcome unauthorized{false, true, std::nullopt, "agent unauthorized"};
  // In the empty error row the code "c" is kept although "error" is unusable: the body without its
  // outer spaces becomes the message, and " (c)" is added to the text. The truncated JSON row
  // shows the opposite: nothing read before the break may be used, so the code stays empty.
  const Case cases[] = {
      {"401 whatever the body says", http_reply("401 Unauthorized", R"({"code":"bad_token","error":"no"})"), true,
       unauthorized},
      {"401 with no body", http_reply("401 Unauthorized", ""), false, unauthorized},
      {"500 with code and error", http_reply("500 Internal Server Error", R"({"code":"E_DB","error":"db down"})"),
       true, api(500, "E_DB", "db down", "db down (E_DB)")},
      {"404 plain text", http_reply("404 Not Found", "\r\n  page not found \n\n"), true,
       api(404, "", "page not found", "page not found")},
      {"502 empty", http_reply("502 Bad Gateway", ""), true, api(502, "", "HTTP 502", "HTTP 502")},
      {"502 white space", http_reply("502 Bad Gateway", " \r\n\t "), true, api(502, "", "HTTP 502", "HTTP 502")},
      {"empty error falls back to the body", http_reply("400 Bad Request", R"( {"code":"c","error":""} )"), true,
       api(400, "c", R"({"code":"c","error":""})", R"({"code":"c","error":""} (c))")},
      {"numeric code is skipped, error still taken", http_reply("422 Unprocessable", R"({"code":17,"error":"bad"})"),
       true, api(422, "", "bad", "bad")},
      {"JSON that is not an object", http_reply("409 Conflict", "[1,2]"), true, api(409, "", "[1,2]", "[1,2]")},
      {"truncated JSON fills nothing", http_reply("409 Conflict", R"({"code":"x","error":"y")"), true,
       api(409, "", R"({"code":"x","error":"y")", R"({"code":"x","error":"y")")},
      {"200 empty", http_reply("200 OK", ""), true, success},
      {"200 not JSON, record wanted", http_reply("200 OK", "<html>"), true,
       Outcome{false, false, std::nullopt, "解析服务端响应失败："}},
      {"200 not JSON, nothing wanted", http_reply("200 OK", "<html>"), false, success},
      {"200 with unknown keys", http_reply("200 OK", R"({"device_id":3,"extra":[1,{"x":null}]})"), true, success},
      {"204", http_reply("204 No Content", ""), true, success},
      {"302 without a target", http_reply("302 Found", "moved, somewhere"), false, success},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    std::int64_t device_id = 0;
    // The binder writes through a reference, so device_id has to live until doJSON returns.
    const json::Binder record = [&device_id](json::Fields& f) { f.integer("device_id", device_id); };
    // Passing a null binder tells doJSON that the body is not wanted. This is why "<html>" with
    // status 200 fails in one row and succeeds in the next.
    const auto result = client().doJSON(Context::background(), "GET", "/x", "tok", std::nullopt,
                                        c.wants_record ? &record : nullptr);
    // Has to stop the test on a mismatch, since the code below reads the error, which exists only
    // on failure.
    ASSERT_EQ(result.has_value(), c.want.ok) << c.what;
    if (result) continue;
    const Error& err = result.error();
    EXPECT_EQ(err.same_as(unauthorized_error()), c.want.unauthorized) << c.what;
    if (c.want.api) {
      const ApiErrorInfo* info = find_api_error(err);
      ASSERT_NE(info, nullptr) << c.what;
      EXPECT_EQ(info->status, c.want.api->status) << c.what;
      EXPECT_EQ(info->code, c.want.api->code) << c.what;
      EXPECT_EQ(info->message, c.want.api->message) << c.what;
      EXPECT_EQ(err.message(), c.want.message) << c.what;
    } else {
      // Unauthorized and parse failures must not look like service errors, or a caller could not
      // tell them apart with find_api_error.
      EXPECT_EQ(find_api_error(err), nullptr) << c.what;
      EXPECT_TRUE(err.message().starts_with(c.want.message)) << c.what << ": " << err.message();
    }
  }
}

// A lone "{" is incomplete JSON. The message joins a fixed prefix and the reader's message, and
// the reader's error also stays reachable through cause().
TEST_F(ClientTest, ParseFailureKeepsTheReaderErrorAsCause) {
  answer(http_reply("200 OK", "{"));
  const auto r = client().Register(Context::background(), "", RegisterInput{});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().message(), "解析服务端响应失败：" + r.error().cause()->message());
}

// The frame is 17 bytes, so the exact body holds 1,048,559 letters. The longer one loses its last
// byte, the closing brace, when it is cut at the limit, and therefore shows up as a parse failure
// rather than as a shortened value.
TEST_F(ClientTest, ReplyLimitOfOneMebibyte) {
  // {"device_uid":"xxx…"} padded to exactly 1,048,576 bytes, and one byte longer.
  const std::string frame = R"({"device_uid":""})";
  const std::string exact = R"({"device_uid":")" + std::string(1048576 - frame.size(), 'x') + R"("})";
  const std::string over = R"({"device_uid":")" + std::string(1048577 - frame.size(), 'x') + R"("})";
  ASSERT_EQ(exact.size(), 1048576u);
  ASSERT_EQ(over.size(), 1048577u);

  answer(http_reply("200 OK", exact));
  const auto whole = client().Register(Context::background(), "", RegisterInput{});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->DeviceUID.size(), 1048576 - frame.size());

  answer(http_reply("200 OK", over));
  const auto cut = client().Register(Context::background(), "", RegisterInput{});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("解析服务端响应失败：")) << cut.error().message();

  answer(http_reply("200 OK", over));
  EXPECT_TRUE(client().doJSON(Context::background(), "POST", "/x", "", json::Encoded{"{}"}, nullptr))
      << "a cut body nobody wants is not looked at";
}

// Each key carries a value of its own, so two fields read into each other's place would be
// noticed.
TEST_F(ClientTest, RegisterReadsEveryField) {
  answer(http_reply("200 OK", R"({"device_id":12,"device_uid":"tm-srv","status":"Bound","claim_code":"ABCD-1234",)"
                              R"("claim_expires_at":1700000900,"agent_token":"t0k","command_public_key":"a2V5",)"
                              R"("Device_ID":13})"));
  const auto r = client().Register(Context::background(), "", RegisterInput{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->DeviceID, 13) << "a key in another letter case fills the field; the last one wins";
  EXPECT_EQ(r->DeviceUID, "tm-srv");
  EXPECT_EQ(r->Status, "Bound") << "values are not case-folded";
  EXPECT_EQ(r->ClaimCode, "ABCD-1234");
  EXPECT_EQ(r->ClaimExpiresAt, 1700000900);
  EXPECT_EQ(r->AgentToken, "t0k");
  EXPECT_EQ(r->CommandPublicKey, "a2V5");
}

// Success does not mean that a device id came back: an empty 200 leaves the fields at zero or
// empty.
TEST_F(ClientTest, RegisterWithEmptyReplyGivesAnEmptyRecord) {
  answer(http_reply("200 OK", ""));
  const auto r = client().Register(Context::background(), "", RegisterInput{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->DeviceID, 0);
  EXPECT_EQ(r->DeviceUID, "");
  EXPECT_EQ(r->Status, "");
}

// Goes through three kinds of reply: those without commands, which give an empty list and no
// error; malformed lists; and a list whose fields are checked one by one.
TEST_F(ClientTest, CommandLists) {
  struct Case {
    const char* what;
    std::string body;
    std::size_t count;
  } empty_cases[] = {
      {"empty body", "", 0},
      {"empty object", "{}", 0},
      {"null list", R"({"commands":null})", 0},
      {"empty list", R"({"commands":[]})", 0},
      {"whole body null", "null", 0},
  };
  for (const auto& c : empty_cases) {
    answer(http_reply("200 OK", c.body));
    const auto r = client().Commands(Context::background(), "tok");
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_TRUE(r->empty()) << c.what;
  }

  // One element that is not an object fails the whole call, even after a well-formed command, so a
  // caller never gets part of a list. An object in place of the array fails as well.
  for (const char* body : {R"({"commands":[{"id":1,"action":"recheck"},5]})",
                           R"({"commands":[{"id":1},"start_docker"]})", R"({"commands":{"id":1}})"}) {
    answer(http_reply("200 OK", body));
    const auto r = client().Commands(Context::background(), "tok");
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().message().starts_with("解析服务端响应失败：")) << body << ": " << r.error().message();
  }

  // Args is expected to hold the raw JSON text of the value, so the rows use an object with odd
  // spacing, a missing key, a null and a string. The second command also spells its keys in
  // another letter case.
  answer(http_reply("200 OK", "{\"commands\":[\n"
                              "  {\"id\":7,\"device_id\":3,\"action\":\"recheck\",\"args\":{ \"a\" : [1, 2] },"
                              "\"status\":\"pending\",\"created_at\":1700000000,\"expires_at\":1700000300,"
                              "\"signature\":\"c2ln\",\"unknown\":true},\n"
                              "  {\"ID\":-8,\"Action\":\"start_docker\"},\n"
                              "  {\"id\":9,\"args\":null},\n"
                              "  {\"id\":10,\"args\":\"  text  \"}\n"
                              "]}"));
  const auto r = client().Commands(Context::background(), "tok");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 4u);
  const Command& first = (*r)[0];
  EXPECT_EQ(first.ID, 7);
  EXPECT_EQ(first.DeviceID, 3);
  EXPECT_EQ(first.Action, "recheck");
  EXPECT_EQ(first.Args, std::optional<std::string>(R"({ "a" : [1, 2] })")) << "white space inside is kept";
  EXPECT_EQ(first.Status, "pending");
  EXPECT_EQ(first.CreatedAt, 1700000000);
  EXPECT_EQ(first.ExpiresAt, 1700000300);
  EXPECT_EQ(first.Signature, "c2ln");
  EXPECT_EQ((*r)[1].ID, -8);
  EXPECT_EQ((*r)[1].Action, "start_docker");
  EXPECT_EQ((*r)[1].Args, std::nullopt) << "no args key: absent";
  EXPECT_EQ((*r)[2].Args, std::optional<std::string>("null")) << "args null: the four bytes";
  // The quotes belong to the raw text, so a string argument still has to be decoded by whoever
  // uses it.
  EXPECT_EQ((*r)[3].Args, std::optional<std::string>(R"("  text  ")"));
}

// The heartbeat wants no record, so the status alone decides and the invalid body causes no error.
TEST_F(ClientTest, HeartbeatIgnoresTheReplyBody) {
  answer(http_reply("200 OK", "this is not JSON"));
  EXPECT_TRUE(client().Heartbeat(Context::background(), "tok", probe::Snapshot{}));
}

TEST_F(ClientTest, WithoutSharedHttpClientEachRequestMakesItsOwn) {
  answer(http_reply("200 OK", R"({"commands":[{"id":1}]})"));
  Client c = client();
  // With the shared pointer null, the client has to create an HttpClient for the request itself,
  // and the options set in client() no longer apply.
  c.HTTP.reset();
  const auto r = c.Commands(Context::background(), "tok");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 1u);
}

// The context is cancelled before the call starts. The error must be neither a service error nor
// unauthorized, so that a caller does not mistake a broken exchange for an answer from the
// service.
TEST_F(ClientTest, ExchangeFailureIsPassedOnUnmarked) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  cancel();
  const auto r = client().Commands(ctx, "tok");
  ASSERT_FALSE(r);
  EXPECT_EQ(find_api_error(r.error()), nullptr);
  EXPECT_FALSE(is_unauthorized(r.error()));
  EXPECT_NE(r.error().message().find("context canceled"), std::string::npos) << r.error().message();
}

TEST(NewClientTest, Addresses) {
  struct Case {
    const char* server;
    const char* base;   // the BaseURL, or nothing
    const char* error;  // the message, or nothing
  } cases[] = {
      {"", nullptr, "server 不能为空"},
      {"   ", nullptr, "server 不能为空"},
      {"\t\n\xC2\xA0", nullptr, "server 不能为空"},
      {"localhost:8787", nullptr, "server 地址不合法：localhost:8787"},
      {"127.0.0.1:8787", nullptr, "server 地址不合法：127.0.0.1:8787"},
      {"  example.com  ", nullptr, "server 地址不合法：example.com"},
      {"http://", nullptr, "server 地址不合法：http://"},
      {"http:///api/v1", nullptr, "server 地址不合法：http:///api/v1"},
      {"http:/example.com", nullptr, "server 地址不合法：http:/example.com"},
      {"://example.com", nullptr, "server 地址不合法：://example.com"},
      {"http://user@:80/", nullptr, "server 地址不合法：http://user@:80/"},
      {"http://example.com", "http://example.com/api/v1", nullptr},
      {"http://example.com/", "http://example.com/api/v1", nullptr},
      {"http://example.com/api/v1", "http://example.com/api/v1", nullptr},
      {"http://example.com/api/v1///", "http://example.com/api/v1", nullptr},
      {"http://example.com/x", "http://example.com/x/api/v1", nullptr},
      {"http://example.com/API/V1", "http://example.com/API/V1/api/v1", nullptr},
      {" \thttps://svc.example:8443/base/ \n", "https://svc.example:8443/base/api/v1", nullptr},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/api/v1", nullptr},
      {"http://[::1]:8787/", "http://[::1]:8787/api/v1", nullptr},
      {"ftp://files.example", "ftp://files.example/api/v1", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = NewClient(c.server);
    // Each row sets either base or error, and the null pointer selects which half of the checks
    // applies.
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.server;
      EXPECT_EQ(r.error().message(), c.error) << c.server;
      continue;
    }
    ASSERT_TRUE(r) << c.server << ": " << r.error().message();
    EXPECT_EQ(r->BaseURL, c.base) << c.server;
    EXPECT_EQ(r->UserAgent, "Tallowmere-Agent/" + std::string(tallowmere::kProjectVersion)) << c.server;
    EXPECT_NE(r->HTTP, nullptr) << c.server;
  }
}

// NewClient does not limit the scheme to HTTP, so an ftp address is refused only when a request is
// made. No service replied, hence no ApiErrorInfo.
TEST(NewClientTest, OtherSchemesFailInTheHttpClient) {
  const auto c = NewClient("ftp://127.0.0.1:1");
  ASSERT_TRUE(c);
  const auto r = c->Commands(Context::background(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(find_api_error(r.error()), nullptr);
}

}  // namespace
}  // namespace tallowmere::agent
