// The HTTP transport on libcurl: one exchange per call, libcurl's own
// redirect, proxy and decompression handling switched off (the body goes
// through ReplyBody, as on Windows).
//
// A transfer (an easy handle in a multi handle of its own) is kept for the
// transport's life and reset between exchanges: its multi handle keeps the
// open connections and the CA store, so a heartbeat on a kept connection
// sets nothing up, and a new connection costs a handshake, not a parse of
// the CA bundle. Exchanges at the same time each take a transfer of their
// own (libcurl shares no connection across threads at once); they share
// only DNS answers and TLS sessions.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/gzip_inflater.hpp"
#include "agent/http_client.hpp"
#include "agent/http_transport.hpp"
#include "agent/http_transport_posix.hpp"
#include "base/ascii.hpp"
#include "base/c_handle.hpp"

namespace tallowmere::agent {

namespace {

// Bytes of a redirect reply's body read before its connection is given up.
constexpr std::size_t kRedirectBodyLimit = 2048;

using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using MultiHandle = CHandle<CURLM, curl_multi_cleanup>;
using ShareHandle = CHandle<CURLSH, curl_share_cleanup>;
using Slist = CHandle<curl_slist, curl_slist_free_all>;

void global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;  // a failed init shows up as a failing curl_easy_init
}

// A header line without its line end (CRLF, or a bare LF).
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// What one request brought back.
struct Reply {
  CURL* easy = nullptr;
  long status = 0;
  bool headers_done = false;  // the final (non-1xx) header block is complete
  std::string location;
  std::string content_encoding;
  bool redirecting = false;  // the body is not wanted: the exchange moves on
  std::size_t discarded = 0;
  std::size_t body_limit = 0;
  std::optional<ReplyBody> body;  // made once the header is complete
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  const std::string_view line = without_line_end(std::string_view(data, length));
  if (reply.headers_done) return length;  // trailers
  if (line.starts_with("HTTP/")) {  // a new header block, after an interim 1xx one
    reply.location.clear();
    reply.content_encoding.clear();
    return length;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(reply.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      reply.status = status;
      reply.headers_done = true;
      reply.redirecting = follows_redirect(status, reply.location);
      reply.body.emplace(reply.content_encoding, reply.body_limit);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  if (reply.location.empty() && ascii::iequals(name, "location")) reply.location = line.substr(colon + 1);
  // Several fields are one list: "gzip" then "gzip" reads as "gzip, gzip".
  if (ascii::iequals(name, "content-encoding")) {
    if (!reply.content_encoding.empty()) reply.content_encoding += ",";
    reply.content_encoding += line.substr(colon + 1);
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
  // Returning short ends the transfer: nothing past the limit is read.
  return reply.body && reply.body->feed(std::string_view(data, length)) ? length : 0;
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

// The header fields of one request, or null when memory ran out.
Slist header_list(const TransportRequest& request) {
  Slist list;
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // `grown` holds the old nodes too: they change owner, none is freed.
    list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || ascii::iequals(name, "Content-Type");
    // "Name;" is how libcurl is told to send a field with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  // Keep libcurl from adding a form content type and "Expect: 100-continue".
  if (request.body != nullptr && !has_content_type && !add("Content-Type:")) return nullptr;
  if (!add("Expect:")) return nullptr;
  return list;
}

// The roots a transfer checks the peer against.
struct Roots {
  std::string bundle;  // a PEM file; "" for libcurl's built-in choice
  // libcurl's default CA directory is dropped: with one set, libcurl keeps
  // no CA store between connections and parses the bundle at each connect.
  // It holds the same certificates as the bundle (both are made by
  // update-ca-certificates).
  bool without_directory = false;
};

// Everything libcurl needs for one request; the first failing option, if any.
CURLcode configure(CURL* easy, CURLSH* share, const Roots& roots, const TransportRequest& request,
                   const std::string& url, curl_slist* headers, Reply& reply, char* error_text) {
  Options o(easy);
  o.set(CURLOPT_URL, url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_SHARE, share);
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_FOLLOWLOCATION, 0L);
  // Always set, so libcurl never reads the proxy variables on its own.
  o.set(CURLOPT_PROXY, request.proxy.c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!roots.bundle.empty()) o.set(CURLOPT_CAINFO, roots.bundle.c_str());
  if (roots.without_directory) o.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  // Announces gzip; the body comes as sent and ReplyBody reads it.
  o.set(CURLOPT_ACCEPT_ENCODING, "gzip");
  o.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  o.set(CURLOPT_HTTPHEADER, headers);
  o.set(CURLOPT_HEADERFUNCTION, &on_header);
  o.set(CURLOPT_HEADERDATA, &reply);
  o.set(CURLOPT_WRITEFUNCTION, &on_body);
  o.set(CURLOPT_WRITEDATA, &reply);
  o.set(CURLOPT_ERRORBUFFER, error_text);
  if (request.body != nullptr) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    o.set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    o.set(CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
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
    const int wait_ms = std::max(1, wait_milliseconds(wait_limit - now, INT_MAX));
    if ((failure = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr)) != CURLM_OK) return Stop::failed;
  }
}

ExchangeResult failed(std::string detail) {
  return std::unexpected(TransportFailure{TransportFailure::Kind::failed, std::move(detail)});
}

// An easy handle in a multi handle of its own, kept between exchanges; the
// multi handle holds the open connections and the cached CA store.
struct Transfer {
  MultiHandle multi{curl_multi_init()};
  EasyHandle easy{curl_easy_init()};
  std::array<char, CURL_ERROR_SIZE> error_text{};  // libcurl writes here until the next reset
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const std::string& bundle) {
    global_init();
    share_.reset(curl_share_init());
    if (CURLSH* share = share_.get()) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    roots_ = choose_roots(bundle);
  }

  bool ready() const { return share_ != nullptr; }

  ExchangeResult exchange(const Context& ctx, SteadyTime deadline, const TransportRequest& request) const override {
    // Declared before the transfer that points into them, so they outlive its use.
    Reply reply;
    reply.body_limit = request.body_limit;
    const Slist headers = header_list(request);
    const std::string url = request.url.text();
    if (!headers) return failed("out of memory");

    Lease lease(*this);
    Transfer* transfer = lease.get();
    if (transfer == nullptr) return failed("cannot set up the HTTP transfer");
    CURL* easy = transfer->easy.get();
    CURLM* multi = transfer->multi.get();
    curl_easy_reset(easy);
    transfer->error_text[0] = '\0';
    reply.easy = easy;
    if (const CURLcode rc =
            configure(easy, share_.get(), roots_, request, url, headers.get(), reply, transfer->error_text.data())) {
      return failed(curl_easy_strerror(rc));
    }
    if (const CURLMcode mc = curl_multi_add_handle(multi, easy)) return failed(curl_multi_strerror(mc));
    lease.attached = true;

    CURLMcode multi_failure = CURLM_OK;
    const Stop stop = drive(ctx, multi, deadline, multi_failure);
    if (stop == Stop::failed) lease.spoiled = true;
    if (reply.headers_done) {
      if (reply.redirecting) return TransportReply{reply.status, std::move(reply.location), {}};
      if (auto problem = reply.body->problem()) return failed(std::move(*problem));
      return TransportReply{reply.status, std::move(reply.location), std::move(reply.body->text())};
    }
    switch (stop) {
      case Stop::failed:
        return failed(curl_multi_strerror(multi_failure));
      case Stop::cancelled:
        return std::unexpected(TransportFailure{TransportFailure::Kind::cancelled, {}});
      case Stop::timed_out:
        return std::unexpected(TransportFailure{TransportFailure::Kind::timed_out, {}});
      case Stop::finished:
        break;
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (const CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    const char* error_text = transfer->error_text.data();
    return failed(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result));
  }

 private:
  // A transfer taken from the idle ones (or made) for one exchange, given
  // back once its easy handle has left the multi handle.
  class Lease {
   public:
    explicit Lease(const CurlTransport& owner) : owner_(owner) {
      std::lock_guard lock(owner_.idle_mu_);
      if (!owner_.idle_.empty()) {
        transfer_ = std::move(owner_.idle_.back());
        owner_.idle_.pop_back();
      }
      if (!transfer_) transfer_ = std::make_unique<Transfer>();
      if (!transfer_->multi || !transfer_->easy) transfer_.reset();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (!transfer_) return;
      if (attached) curl_multi_remove_handle(transfer_->multi.get(), transfer_->easy.get());
      if (spoiled) return;
      std::lock_guard lock(owner_.idle_mu_);
      owner_.idle_.push_back(std::move(transfer_));
    }
    Transfer* get() const { return transfer_.get(); }

    bool attached = false;  // the easy handle is in the multi handle
    bool spoiled = false;   // the multi handle failed: not used again

   private:
    const CurlTransport& owner_;
    std::unique_ptr<Transfer> transfer_;
  };

  // A bundle given, or libcurl's own bundle when it has one (Debian's does)
  // without the CA directory beside it.
  static Roots choose_roots(const std::string& bundle) {
    if (!bundle.empty()) return Roots{bundle, true};
    const EasyHandle probe(curl_easy_init());
    const char* built_in = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in != nullptr &&
        ::access(built_in, R_OK) == 0) {
      return Roots{{}, true};
    }
    return Roots{};
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  Roots roots_;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;  // after the locks: it is cleaned up first
  mutable std::mutex idle_mu_;
  // After the share: every transfer is cleaned up before it.
  mutable std::vector<std::unique_ptr<Transfer>> idle_;
};

}  // namespace

std::unique_ptr<HttpTransport> open_http_transport_trusting(const std::string& ca_file) {
  auto transport = std::make_unique<CurlTransport>(ca_file);
  if (!transport->ready()) return nullptr;
  return transport;
}

std::unique_ptr<HttpTransport> open_http_transport() { return open_http_transport_trusting({}); }

}  // namespace tallowmere::agent
