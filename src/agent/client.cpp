/*
 * Turns the agent's calls to the service into HTTP requests and their replies into records or
 * errors. NewClient settles the base address once, and the four calls then add their path and hand
 * over to doJSON, which sets the headers, sends, and sorts the reply by status. Calls that expect
 * data pass a binder that fills a local record; the others pass null and the reply body is
 * ignored. Failures come back as Result errors.
 */
#include "agent/client.hpp"

#include "agent/http_client.hpp"
#include "agent/version.hpp"
#include "base/strings.hpp"

namespace tallowmere::agent {

Result<Client> NewClient(std::string_view server) {
  const std::string address(strings::trim_space(server));
  if (address.empty()) return fail("server 不能为空");
  if (!has_scheme_and_host(address)) return fail("server 地址不合法：" + address);
  std::string base = address;
  while (base.ends_with('/')) base.pop_back();
  if (!base.ends_with("/api/v1")) base += "/api/v1";
  return Client{
      .BaseURL = std::move(base),
      .HTTP = std::make_shared<HttpClient>(),
      .UserAgent = std::string("Tallowmere-Agent/") + kVersion,
  };
}

Result<> Client::doJSON(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                        const std::optional<json::Encoded>& body, const json::Binder* reply) const {
  HttpRequest request{
      .method = std::string(method),
      .url = BaseURL + std::string(path),
      .headers = {{"Accept", "application/json"}, {"User-Agent", UserAgent}},
      .body = std::nullopt,
  };
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->text;
  }
  // A blank token sends no Authorization header at all, rather than an empty bearer.
  if (const std::string_view bearer = strings::trim_space(token); !bearer.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  }

  // A Client built without HTTP still works, with a client made for this one request.
  const std::shared_ptr<HttpClient> http = HTTP ? HTTP : std::make_shared<HttpClient>();
  auto response = http->send(ctx, request);
  if (!response) return fail(response.error());

  // Checked ahead of the other errors and without reading the body, so callers get one distinct
  // error for a rejected token.
  if (response->status == 401) return fail(unauthorized_error());
  if (response->status < 400) {
    // An empty body counts as success even when a reply was expected; the caller's record then
    // keeps its initial values.
    if (reply != nullptr && !response->body.empty()) {
      if (auto read = json::decode(response->body, *reply); !read) {
        // The message gains context while the original error stays wrapped inside.
        return fail(Error::wrap("解析服务端响应失败：" + read.error().message(), read.error()));
      }
    }
    return {};
  }

  ApiErrorInfo info{.status = response->status, .code = {}, .message = {}};
  ignore_error(json::decode(response->body,
                            [&info](json::Fields& f) {
                              f.string("code", info.code);
                              f.string("error", info.message);
                            }),
               "lenient: whatever cannot be read from the error body stays empty");
  // The message falls back in steps: the "error" field, then the trimmed body as it came, then the
  // bare status, such as "HTTP 503".
  if (info.message.empty()) info.message = strings::trim_space(response->body);
  if (info.message.empty()) info.message = "HTTP " + std::to_string(response->status);
  return fail(api_error(std::move(info)));
}

Result<RegisterResult> Client::Register(const Context& ctx, std::string_view token,
                                        const RegisterInput& input) const {
  RegisterResult result;
  // The binder writes into `result` by reference. doJSON has finished with it before the record is
  // returned, and on failure the record is dropped.
  const json::Binder reply = [&result](json::Fields& f) { bind(f, result); };
  if (auto sent = doJSON(ctx, "POST", "/agents/register", token, to_json(input), &reply); !sent) {
    return fail(sent.error());
  }
  return result;
}

Result<> Client::Heartbeat(const Context& ctx, std::string_view token, const probe::Snapshot& snapshot) const {
  return doJSON(ctx, "POST", "/agent/heartbeat", token, probe::to_json(snapshot), nullptr);
}

Result<std::vector<Command>> Client::Commands(const Context& ctx, std::string_view token) const {
  CommandList list;
  const json::Binder reply = [&list](json::Fields& f) { bind(f, list); };
  if (auto sent = doJSON(ctx, "GET", "/agent/commands", token, std::nullopt, &reply); !sent) {
    return fail(sent.error());
  }
  // A member of a local is not moved implicitly, so without std::move the whole list would be
  // copied.
  return std::move(list.commands);
}

Result<> Client::CompleteCommand(const Context& ctx, std::string_view token, std::int64_t id,
                                 std::string_view status, const std::optional<json::Encoded>& result,
                                 std::string_view errorText) const {
  // The id goes into the path, while status, result and error text travel in the body.
  const std::string path = "/agent/commands/" + std::to_string(id) + "/result";
  return doJSON(ctx, "POST", path, token, resultReport(status, result, errorText), nullptr);
}

}  // namespace tallowmere::agent
