#include "agent/http_client.hpp"
#include "base/c_handle.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <mutex>

namespace tallowmere::agent {

namespace {

// Requests per exchange, the first one included.
constexpr int kMaxRequests = 10;
// Bytes of a redirect reply's body read before its connection is given up.
constexpr std::size_t kRedirectBodyLimit = 2048;

using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using MultiHandle = CHandle<CURLM, curl_multi_cleanup>;
using ShareHandle = CHandle<CURLSH, curl_share_cleanup>;
using UrlHandle = CHandle<CURLU, curl_url_cleanup>;
using Slist = CHandle<curl_slist, curl_slist_free_all>;
using CurlString = CHandle<char, curl_free>;

void global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;  // a failed init shows up as a failing curl_easy_init
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string_view trim_http_space(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string describe(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

SteadyTime add_saturating(SteadyTime t, Duration d) {
  return d >= SteadyTime::max() - t ? SteadyTime::max() : t + std::chrono::duration_cast<SteadyTime::duration>(d);
}

// A parsed absolute URL.
class Url {
 public:
  static Result<Url> parse(const std::string& text) {
    UrlHandle h(curl_url());
    if (!h) return fail("out of memory");
    if (const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
      return fail("parse \"" + text + "\": " + curl_url_strerror(rc));
    }
    return Url(std::move(h));
  }

  /// `location` taken relative to this URL.
  Result<Url> resolve(const std::string& location) const {
    UrlHandle h(curl_url_dup(h_.get()));
    if (!h) return fail("out of memory");
    if (const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
      return fail("failed to parse Location header \"" + location + "\": " + curl_url_strerror(rc));
    }
    return Url(std::move(h));
  }

  std::string text() const { return get(CURLUPART_URL); }
  std::string scheme() const { return ascii_lower(get(CURLUPART_SCHEME)); }
  /// Lower case, IPv6 addresses without brackets.
  std::string host() const {
    std::string host = ascii_lower(get(CURLUPART_HOST));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
  }
  std::uint16_t port() const {
    const std::string text = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port;
  }

  bool has_password() const { return !get(CURLUPART_PASSWORD).empty(); }

  /// The URL for messages: a password is replaced by "xxxxx".
  std::string redacted() const {
    if (!has_password()) return text();
    UrlHandle copy(curl_url_dup(h_.get()));
    if (!copy || curl_url_set(copy.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) return "(address)";
    char* out = nullptr;
    if (curl_url_get(copy.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return "(address)";
    return std::string(CurlString(out).get());
  }

 private:
  explicit Url(UrlHandle h) : h_(std::move(h)) {}

  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h_.get(), part, &out, flags) != CURLUE_OK || out == nullptr) return {};
    return std::string(CurlString(out).get());
  }

  UrlHandle h_;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `host` is `parent` or one of its subdomains.
bool same_domain(const std::string& host, const std::string& parent) {
  if (host == parent) return true;
  if (host.find_first_of(":%") != std::string::npos) return false;  // an IPv6 address
  return host.size() > parent.size() && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
}

// What one request of an exchange brought back.
struct Reply {
  CURL* easy = nullptr;
  long status = 0;
  bool headers_done = false;  // the final (non-1xx) header block is complete
  std::string location;
  bool redirecting = false;  // the body is not wanted: the exchange moves on
  std::size_t discarded = 0;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (reply.headers_done) return length;  // trailers
  if (line.starts_with("HTTP/")) {  // a new header block, after an interim 1xx one
    reply.location.clear();
    return length;
  }
  if (trim_http_space(line).empty()) {
    long status = 0;
    curl_easy_getinfo(reply.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      reply.status = status;
      reply.headers_done = true;
      reply.redirecting = is_redirect(status) && !reply.location.empty();
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && reply.location.empty() && iequals(line.substr(0, colon), "location")) {
    reply.location = trim_http_space(line.substr(colon + 1));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  if (reply.redirecting) {
    reply.discarded += length;
    return reply.discarded > kRedirectBodyLimit ? 0 : length;
  }
  const std::size_t take = std::min(length, kReplyBodyLimit - reply.body.size());
  reply.body.append(data, take);
  // Returning short ends the transfer: nothing past the limit is read.
  return reply.body.size() == kReplyBodyLimit ? 0 : length;
}

// Lets a cancellation from another thread wake the transfer's wait, and never
// touch the multi handle once the transfer has let go of it.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;

  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void release() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

// Collects the first failing curl_easy_setopt.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  void set(CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (first_ == CURLE_OK) first_ = rc;
  }
  CURLcode result() const { return first_; }

 private:
  CURL* easy_;
  CURLcode first_ = CURLE_OK;
};

}  // namespace

struct HttpClient::Shared {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ShareHandle share;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
  global_init();
  shared_->share.reset(curl_share_init());
  if (CURLSH* share = shared_->share.get()) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() = default;

namespace {

struct Hop {
  const std::string& method;
  const Url& url;
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::string* body;
  bool send_authorization;
  bool send_content_type;
  std::string proxy;
};

// The header fields of one hop, or null when memory ran out.
Slist header_list(const Hop& hop) {
  Slist list;
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : hop.headers) {
    if (!hop.send_authorization && iequals(name, "Authorization")) continue;
    if (iequals(name, "Content-Type")) {
      if (!hop.send_content_type) continue;
      has_content_type = true;
    }
    // "Name;" is how libcurl is told to send a field with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  // Keep libcurl from adding a form content type and "Expect: 100-continue".
  if (hop.body != nullptr && !has_content_type && !add("Content-Type:")) return nullptr;
  if (!add("Expect:")) return nullptr;
  return list;
}

// Everything libcurl needs for one hop; the first failing option, if any.
CURLcode configure(CURL* easy, CURLSH* share, const Hop& hop, const std::string& url, curl_slist* headers,
                   Reply& reply, char* error_text) {
  Options o(easy);
  o.set(CURLOPT_URL, url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_SHARE, share);
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_FOLLOWLOCATION, 0L);
  // Always set, so libcurl never reads the proxy variables on its own.
  o.set(CURLOPT_PROXY, hop.proxy.c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_ACCEPT_ENCODING, "gzip");
  o.set(CURLOPT_HTTPHEADER, headers);
  o.set(CURLOPT_HEADERFUNCTION, &on_header);
  o.set(CURLOPT_HEADERDATA, &reply);
  o.set(CURLOPT_WRITEFUNCTION, &on_body);
  o.set(CURLOPT_WRITEDATA, &reply);
  o.set(CURLOPT_ERRORBUFFER, error_text);
  if (hop.body != nullptr) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    o.set(CURLOPT_POSTFIELDS, hop.body->data());
    if (hop.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    o.set(CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") o.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  // HTTP/2 is a preference: a libcurl without it still speaks HTTP/1.1.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  return o.result();
}

enum class Stop { finished, cancelled, timed_out, failed };

// Runs the transfer in `multi` until it ends, `ctx` ends or `deadline` passes.
Stop drive(const Context& ctx, CURLM* multi, SteadyTime deadline, CURLMcode& failure) {
  const auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  const auto release = [](Waker* w) { w->release(); };
  const std::unique_ptr<Waker, decltype(release)> released_on_exit(waker.get(), release);
  const CancelRegistration registration = ctx.on_cancel([waker] { waker->wake(); });

  // The context's own deadline runs no callback, so it bounds the wait too.
  const SteadyTime wait_limit = ctx.deadline() ? std::min(deadline, *ctx.deadline()) : deadline;
  for (;;) {
    int running = 0;
    if ((failure = curl_multi_perform(multi, &running)) != CURLM_OK) return Stop::failed;
    if (running == 0) return Stop::finished;
    if (ctx.done()) return Stop::cancelled;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Stop::timed_out;
    const auto room = std::chrono::ceil<std::chrono::milliseconds>(wait_limit - now).count();
    const int wait_ms = static_cast<int>(std::clamp<decltype(room)>(room, 1, INT_MAX));
    if ((failure = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr)) != CURLM_OK) return Stop::failed;
  }
}

// One request and its reply, bounded by `deadline` and by `ctx`.
Result<Reply> transfer(const Context& ctx, SteadyTime deadline, Duration limit, CURLSH* share, const Hop& hop) {
  const std::string prefix = hop.method + " \"" + hop.url.redacted() + "\": ";
  if (const auto err = ctx.err()) return fail(Error::wrap(prefix + err->message(), *err));

  // Declared before the handles that point into them, so they outlive them.
  Reply reply;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const Slist headers = header_list(hop);
  const std::string url = hop.url.text();
  if (!headers) return fail(prefix + "out of memory");

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return fail(prefix + "cannot set up the HTTP transfer");
  reply.easy = easy.get();
  if (const CURLcode rc = configure(easy.get(), share, hop, url, headers.get(), reply, error_text.data())) {
    return fail(prefix + curl_easy_strerror(rc));
  }
  if (const CURLMcode mc = curl_multi_add_handle(multi.get(), easy.get())) {
    return fail(prefix + curl_multi_strerror(mc));
  }
  // Removes the easy handle before either handle is freed.
  const auto detach = [&multi, &easy](CURLM*) { curl_multi_remove_handle(multi.get(), easy.get()); };
  const std::unique_ptr<CURLM, decltype(detach)> attached(multi.get(), detach);

  CURLMcode multi_failure = CURLM_OK;
  const Stop stop = drive(ctx, multi.get(), deadline, multi_failure);
  // Once the final status and header have come, whatever ends the body ends
  // it without a failure: the bytes so far are the body.
  if (reply.headers_done) return reply;
  switch (stop) {
    case Stop::failed:
      return fail(prefix + curl_multi_strerror(multi_failure));
    case Stop::cancelled: {
      const Error err = ctx.err().value_or(Error("context canceled"));
      return fail(Error::wrap(prefix + err.message(), err));
    }
    case Stop::timed_out:
      return fail(prefix + "no reply within the time limit of " + describe(limit));
    case Stop::finished:
      break;
  }
  CURLcode result = CURLE_OK;
  int left = 0;
  while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  const std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result);
  return fail(prefix + detail);
}

}  // namespace

bool has_scheme_and_host(std::string_view url) {
  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while (i < url.size() && (is_alpha(url[i]) || (i > 0 && ((url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                                                           url[i] == '-' || url[i] == '.')))) {
    ++i;
  }
  if (i == 0 || i >= url.size() || url[i] != ':') return false;
  const std::string_view rest = url.substr(i + 1);
  if (!rest.starts_with("//")) return false;
  // The host: the authority after any user information, without the port.
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view host =
      authority.starts_with('[') ? authority : authority.substr(0, authority.rfind(':'));
  if (host.empty()) return false;
  const auto parsed = Url::parse(std::string(url));
  return parsed && !parsed->host().empty();
}

std::string RedactedURL(const std::string& url) {
  const auto parsed = Url::parse(url);
  if (!parsed) return url.find('@') == std::string::npos ? url : "(address)";
  // Without a password the text stays exactly as given.
  return parsed->has_password() ? parsed->redacted() : url;
}

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& request) const {
  const SteadyTime deadline = add_saturating(std::chrono::steady_clock::now(), options_.timeout);
  auto url = Url::parse(request.url);
  if (!url) return fail(url.error());
  if (!shared_->share) return fail("cannot set up the HTTP client");

  const std::string first_host = url->host();
  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  bool send_authorization = true;
  bool send_content_type = true;

  for (int count = 1;; ++count) {
    const ProxySettings proxies = ProxySettings::from(options_.environment);
    const Hop hop{method,
                  *url,
                  request.headers,
                  body,
                  send_authorization,
                  send_content_type,
                  proxy_for(proxies, url->scheme(), url->host(), url->port())};
    auto reply = transfer(ctx, deadline, options_.timeout, shared_->share.get(), hop);
    if (!reply) return fail(reply.error());
    if (!reply->redirecting) return HttpResponse{reply->status, std::move(reply->body)};

    const std::string prefix = method + " \"" + url->redacted() + "\": ";
    if (count == kMaxRequests) return fail(prefix + "stopped after 10 redirects");
    auto next = url->resolve(reply->location);
    if (!next) return fail(prefix + next.error().message());
    if (reply->status == 301 || reply->status == 302 || reply->status == 303) {
      method = "GET";
      body = nullptr;
      send_content_type = false;
    }
    // Once dropped, the credentials stay off for the rest of the chain.
    send_authorization = send_authorization && same_domain(next->host(), first_host);
    url = std::move(next);
  }
}

}  // namespace tallowmere::agent
