// The HTTP transport on WinHTTP: TLS through Schannel and the Windows
// certificate store. WinHTTP's own redirects, cookies and proxy discovery
// are off. Compressed replies go through our own inflater (gzip_inflater),
// not WinHTTP's decompression: that is missing before Windows 8.1 and under
// Wine, and ours ends a body by the same rule on every system and is tested
// natively at read sizes WinHTTP under Wine never hands over.
//
// Each exchange runs its blocking WinHTTP calls on a worker thread that owns
// the handles. The caller waits for the worker, its deadline or the context,
// whichever comes first, and may leave the worker behind: closing a WinHTTP
// handle does not end a pending call everywhere (it does not under Wine),
// so the worker is bounded by WinHTTP's own timeouts, set from the deadline,
// and cleans up after itself.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "agent/gzip_inflater.hpp"
#include "agent/http_client.hpp"
#include "agent/http_transport.hpp"
#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/c_handle.hpp"
#include "base/handle_windows.hpp"

namespace tallowmere::agent {

namespace {

using Internet = CHandle<void, WinHttpCloseHandle>;

// WinHTTP's own time limits run this much past the exchange's deadline, so
// the caller's wait, not a WinHTTP timeout, decides when time is up.
constexpr auto kWorkerGrace = std::chrono::seconds(1);

std::string winhttp_text(DWORD err) {
  const std::string code = " (WinHTTP error " + std::to_string(err) + ")";
  switch (err) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out" + code;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the host name could not be resolved" + code;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect" + code;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed" + code;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's reply is not HTTP" + code;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "the TLS handshake or the server's certificate check failed" + code;
    default:
      return win32_text(err) + code;
  }
}

// Milliseconds from now until `deadline` plus the grace, for WinHTTP's limits.
int remaining_ms(SteadyTime deadline) {
  constexpr int grace = static_cast<int>(std::chrono::milliseconds(kWorkerGrace).count());
  return wait_milliseconds(deadline - std::chrono::steady_clock::now(), 0x7fffffff - grace) + grace;
}

bool set_dword(HINTERNET h, DWORD option, DWORD value) {
  return WinHttpSetOption(h, option, &value, sizeof value) != FALSE;
}

// One proxy choice's WinHTTP session; shared by the workers that use it.
struct Session {
  Internet handle;
};

// Sessions by proxy: WinHTTP takes a proxy only for a whole session.
class Sessions {
 public:
  Result<std::shared_ptr<Session>> get(const std::string& proxy) {
    std::lock_guard lock(mu_);
    if (const auto it = sessions_.find(proxy); it != sessions_.end()) return it->second;
    const std::wstring proxy_name = to_wide(proxy);
    Internet handle(WinHttpOpen(nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy_name.c_str(), WINHTTP_NO_PROXY_BYPASS,
                                0));
    if (!handle) return fail("cannot open a WinHTTP session: " + winhttp_text(GetLastError()));
    // TLS 1.2 and 1.3; a system without 1.3 refuses the pair, then 1.2 alone.
    if (!set_dword(handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                   WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !set_dword(handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
      return fail("cannot limit WinHTTP to TLS 1.2 or newer: " + winhttp_text(GetLastError()));
    }
    set_dword(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    // HTTP/2 is a preference: without it the system speaks HTTP/1.1.
    set_dword(handle.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
    auto session = std::make_shared<Session>(Session{std::move(handle)});
    sessions_.emplace(proxy, session);
    return session;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// Everything a worker needs, owned, so the caller may leave at any time.
struct Job {
  std::shared_ptr<Session> session;
  std::wstring method;
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring target;
  std::wstring headers;  // "Name: value\r\n" lines
  std::optional<std::string> body;
  std::optional<std::pair<std::wstring, std::wstring>> proxy_credentials;
  SteadyTime deadline;
  std::size_t body_limit = 0;
};

// What the worker and the waiting caller share.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool abandoned = false;  // the caller has left: the worker stops at its next step
  bool headers_done = false;
  TransportReply reply;           // its body is in `body` until the end
  std::optional<ReplyBody> body;  // made once the header is read
  std::optional<TransportFailure> failure;

  // The reply as it stands, or the failure when its body cannot be read.
  ExchangeResult outcome() {
    if (body) {
      if (auto problem = body->problem()) {
        return std::unexpected(TransportFailure{TransportFailure::Kind::failed, std::move(*problem)});
      }
      reply.body = std::move(body->text());
    }
    return std::move(reply);
  }
};

// One header field's value: the first of its name, or the one at `*index`
// (which then moves on to the next).
std::optional<std::wstring> query_text(HINTERNET request, DWORD what, DWORD* index = WINHTTP_NO_HEADER_INDEX) {
  DWORD size = 0;
  DWORD probe_index = index != nullptr ? *index : 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      index != nullptr ? &probe_index : WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, index)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// Every field of one name as one list, as HTTP reads them: "gzip" then
// "gzip" is "gzip,gzip".
std::string joined_values(HINTERNET request, DWORD what) {
  std::string joined;
  DWORD index = 0;
  for (int fields = 0; fields < 100; ++fields) {
    const DWORD before = index;
    const auto value = query_text(request, what, &index);
    if (!value) break;
    if (!joined.empty()) joined += ",";
    joined += to_utf8(*value);
    if (index == before) break;
  }
  return joined;
}

// The failure for a WinHTTP call that failed with `err`.
TransportFailure failure_of(DWORD err) {
  if (err == ERROR_WINHTTP_TIMEOUT) return TransportFailure{TransportFailure::Kind::timed_out, {}};
  return TransportFailure{TransportFailure::Kind::failed, winhttp_text(err)};
}

// Reads the reply body into `call` through its ReplyBody.
void read_body(HINTERNET request, const Job& job, Call& call) {
  std::array<char, 16384> buffer;
  for (;;) {
    {
      std::lock_guard lock(call.mu);
      if (call.abandoned) return;
    }
    if (std::chrono::steady_clock::now() >= job.deadline) return;
    set_dword(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(remaining_ms(job.deadline)));
    // Asking what is there first hands over a partial body as it comes;
    // a plain read would wait for a full buffer.
    DWORD available = 0;
    DWORD read = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0 ||
        !WinHttpReadData(request, buffer.data(), std::min<DWORD>(available, buffer.size()), &read) || read == 0) {
      return;
    }
    std::lock_guard lock(call.mu);
    if (!call.body->feed(std::string_view(buffer.data(), read))) return;
  }
}

// The blocking exchange; its outcome goes into `call`.
void run(const Job& job, Call& call) {
  const auto finish = [&call](std::optional<TransportFailure> failure) {
    std::lock_guard lock(call.mu);
    call.failure = std::move(failure);
    call.finished = true;
    call.cv.notify_all();
  };
  const Internet connection(WinHttpConnect(job.session->handle.get(), job.host.c_str(), job.port, 0));
  if (!connection) return finish(failure_of(GetLastError()));
  const Internet request(WinHttpOpenRequest(connection.get(), job.method.c_str(), job.target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            job.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return finish(failure_of(GetLastError()));
  const int limit = remaining_ms(job.deadline);
  if (!set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS) ||
      !WinHttpSetTimeouts(request.get(), limit, limit, limit, limit) ||
      !set_dword(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(limit))) {
    return finish(failure_of(GetLastError()));
  }
  if (job.proxy_credentials) {
    const auto& [user, password] = *job.proxy_credentials;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                          static_cast<DWORD>(user.size())) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                          static_cast<DWORD>(password.size()))) {
      return finish(failure_of(GetLastError()));
    }
  }
  const DWORD body_size = job.body ? static_cast<DWORD>(job.body->size()) : 0;
  void* body_data = job.body ? const_cast<char*>(job.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(request.get(), job.headers.c_str(), static_cast<DWORD>(job.headers.size()), body_data,
                          body_size, body_size, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return finish(failure_of(GetLastError()));
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return finish(failure_of(GetLastError()));
  }
  const std::string location = to_utf8(query_text(request.get(), WINHTTP_QUERY_LOCATION).value_or(L""));
  const bool redirecting = follows_redirect(static_cast<long>(status), location);
  {
    std::lock_guard lock(call.mu);
    call.reply.status = static_cast<long>(status);
    call.reply.location = location;
    call.headers_done = true;
    if (!redirecting) {
      call.body.emplace(joined_values(request.get(), WINHTTP_QUERY_CONTENT_ENCODING), job.body_limit);
    }
  }
  if (!redirecting) read_body(request.get(), job, call);
  finish(std::nullopt);
}

class WinHttpTransport final : public HttpTransport {
 public:
  ExchangeResult exchange(const Context& ctx, SteadyTime deadline, const TransportRequest& request) const override {
    auto job = make_job(request, deadline);
    if (!job) return std::unexpected(TransportFailure{TransportFailure::Kind::failed, job.error().message()});
    auto call = std::make_shared<Call>();
    std::thread worker;
    try {
      worker = std::thread([job = std::move(*job), call] { run(job, *call); });
    } catch (const std::system_error& e) {
      return std::unexpected(TransportFailure{TransportFailure::Kind::failed,
                                              std::string("cannot start the HTTP transfer: ") + e.what()});
    }
    const CancelRegistration registration = ctx.on_cancel([call] {
      std::lock_guard lock(call->mu);
      call->cv.notify_all();
    });
    // The context's own deadline runs no callback, so it bounds the wait too.
    const SteadyTime wait_limit = ctx.deadline() ? std::min(deadline, *ctx.deadline()) : deadline;
    std::unique_lock lock(call->mu);
    for (auto now = std::chrono::steady_clock::now(); !call->finished && !ctx.done() && now < wait_limit;
         now = std::chrono::steady_clock::now()) {
      // In steps, so a far deadline never reaches the clock's limits.
      call->cv.wait_until(lock, std::min(wait_limit, now + std::chrono::hours(1)));
    }
    if (!call->finished) {
      call->abandoned = true;
      worker.detach();
      if (call->headers_done) return call->outcome();
      if (ctx.done()) return std::unexpected(TransportFailure{TransportFailure::Kind::cancelled, {}});
      return std::unexpected(TransportFailure{TransportFailure::Kind::timed_out, {}});
    }
    // Joined, not left to end on its own: a program that exits right after a
    // failed TLS exchange must not race the thread's own ending (under Wine
    // that race ends the process with SIGKILL instead of its exit status).
    lock.unlock();
    worker.join();
    if (call->headers_done) return call->outcome();
    return std::unexpected(call->failure.value_or(TransportFailure{}));
  }

 private:
  Result<Job> make_job(const TransportRequest& request, SteadyTime deadline) const {
    auto session = sessions_.get(proxy_address(request.proxy));
    if (!session) return fail(session.error());
    Job job;
    job.session = std::move(*session);
    job.method = to_wide(request.method);
    job.host = to_wide(host_name(request.url));
    job.port = request.url.port();
    job.secure = request.url.scheme() == "https";
    job.target = to_wide(request.url.target());
    job.body_limit = request.body_limit;
    bool has_authorization = false;
    for (const auto& [name, value] : request.headers) {
      has_authorization = has_authorization || ascii::iequals(name, "Authorization");
      job.headers += to_wide(name + ": " + value + "\r\n");
    }
    // Credentials written in the URL, as libcurl sends them.
    if (const auto credentials = request.url.credentials(); credentials && !has_authorization) {
      job.headers += to_wide("Authorization: Basic " + base64::encode(credentials->first + ":" + credentials->second) +
                             "\r\n");
    }
    job.headers += L"Accept-Encoding: gzip\r\n";
    if (request.body) job.body = *request.body;
    if (!request.proxy.empty()) {
      const auto proxy = Url::parse(request.proxy);
      if (const auto credentials = proxy ? proxy->credentials() : std::nullopt) {
        job.proxy_credentials.emplace(to_wide(credentials->first), to_wide(credentials->second));
      }
    }
    job.deadline = deadline;
    return job;
  }

  // The proxy as WinHTTP's session takes it: "host:port" for an http proxy
  // (Wine ignores one written with "http://"), no credentials. Without a
  // port, 1080 as libcurl has it (443 for an https proxy).
  static std::string proxy_address(const std::string& proxy) {
    if (proxy.empty()) return {};
    const auto url = Url::parse(proxy);
    if (!url) return proxy;
    const std::uint16_t port = url->explicit_port().value_or(url->scheme() == "https" ? 443 : 1080);
    const std::string address = host_name(*url) + ":" + std::to_string(port);
    return url->scheme() == "http" ? address : url->scheme() + "://" + address;
  }

  // The host as WinHTTP takes it: an IPv6 address in brackets.
  static std::string host_name(const Url& url) {
    return url.host().find(':') != std::string::npos ? "[" + url.host() + "]" : url.host();
  }

  mutable Sessions sessions_;
};

}  // namespace

std::unique_ptr<HttpTransport> open_http_transport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace tallowmere::agent
