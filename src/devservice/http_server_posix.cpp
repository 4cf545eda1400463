// The devservice's HTTP side on libmicrohttpd. The library's event loop
// (epoll, a small pool of threads) carries every connection, refuses heads
// larger than a connection's memory and stops accepting while out of
// descriptors; ours are the Host rules, the body cap, the whole-request
// deadlines (a table of connections and a watchdog thread) and the choice
// of which idle connection gives way at the cap.
#include "devservice/http_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "base/ascii.hpp"
#include "base/c_handle.hpp"
#include "base/fd_posix.hpp"
#include "base/net.hpp"
#include "devservice/connection_table.hpp"
#include "devservice/http_edge.hpp"
#include "devservice/request_log.hpp"

namespace tallowmere::devservice {
namespace {

using Clock = ConnectionTable::Clock;

// Two threads each run an event loop over their share of the connections;
// answering is quick (state in memory), so more would only contend.
constexpr unsigned worker_threads = 2;
constexpr std::size_t piece_bytes = 16 * 1024;

using Daemon = CHandle<MHD_Daemon, MHD_stop_daemon>;
using Response = CHandle<MHD_Response, MHD_destroy_response>;

/// One request between its head and its reply.
struct Exchange {
  std::string body;
};

/// A body given to the library piece by piece as it sends.
struct PieceReader {
  std::function<bool(std::string&)> next;
  std::string piece;
  std::size_t offset = 0;
  bool more = true;
};

ssize_t read_piece(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto& reader = *static_cast<PieceReader*>(cls);
  while (reader.offset == reader.piece.size()) {
    if (!reader.more) return MHD_CONTENT_READER_END_OF_STREAM;
    reader.piece.clear();
    reader.offset = 0;
    reader.more = reader.next(reader.piece);
  }
  const std::size_t count = std::min(max, reader.piece.size() - reader.offset);
  std::memcpy(buffer, reader.piece.data() + reader.offset, count);
  reader.offset += count;
  return static_cast<ssize_t>(count);
}

// The library hands back what it was given to own, once it is done with it.
void free_piece_reader(void* cls) { std::unique_ptr<PieceReader> owned(static_cast<PieceReader*>(cls)); }
void free_body(void* cls) { std::unique_ptr<std::string> owned(static_cast<std::string*>(cls)); }

/// The path as sent: "/dev%2Fdevices" is not "/dev/devices".
std::size_t keep_as_sent(void*, MHD_Connection*, char* text) { return std::strlen(text); }

MHD_Result add_field(void* cls, MHD_ValueKind, const char* name, std::size_t name_size, const char* value,
                     std::size_t value_size) {
  static_cast<RequestHead*>(cls)->fields.emplace_back(std::string_view(name, name_size),
                                                      std::string_view(value, value_size));
  return MHD_YES;
}

void* as_context(ConnectionTable::Id id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

ConnectionTable::Id connection_id(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionTable::Id>(reinterpret_cast<std::uintptr_t>(info->socket_context)) : 0;
}

/// Raises the soft open-file limit to the hard one; gives the soft limit in force.
rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

/// Connections that fit under `open_files`, leaving room for the program's
/// other descriptors and the library's own (an epoll set and a wake-up
/// channel per thread).
std::size_t connection_cap(rlim_t open_files) {
  const rlim_t reserve = std::min<rlim_t>(open_files / 2, 64);
  return static_cast<std::size_t>(std::max<rlim_t>(open_files - reserve, 1));
}

/// Whether only this computer can reach `address`: an IPv4-mapped
/// 127.x.y.z on a dual-stack socket too.
bool listens_locally(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* ip = address.ss_family == AF_INET6
                       ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  return ::inet_ntop(address.ss_family, ip, text, sizeof text) != nullptr && net::is_loopback(text);
}

}  // namespace

struct HttpServer::Impl {
  Service& service;
  RequestLog log;
  HttpLimits limits;
  UniqueFd listener;
  std::optional<HostAllowList> hosts;
  std::size_t max_connections = 0;
  unsigned per_address_limit = 0;  // 0: none
  std::optional<ConnectionTable> table;

  std::mutex mu;
  std::condition_variable changed;  // stopping, or serve() ended
  bool serving = false;
  bool stopping = false;

  Impl(Service& s, LogWriter& out, HttpLimits l) : service(s), log(out), limits(l) {}

  MHD_Result reply(MHD_Connection* connection, std::string_view method, std::string_view path, Reply answer) {
    MHD_Response* made = nullptr;
    if (answer.body_pieces && method != "HEAD") {
      auto reader = std::make_unique<PieceReader>();
      reader->next = std::move(answer.body_pieces);
      made = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, piece_bytes, read_piece, reader.get(),
                                               free_piece_reader);
      if (made) reader.release();  // the library owns it now
    } else {
      // A reply to HEAD carries the length of the body it leaves out.
      auto body = std::make_unique<std::string>(whole_body(answer));
      made = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), free_body, body.get());
      if (made) body.release();  // the library owns it now
    }
    if (!made) return MHD_NO;
    Response response(made);
    for (const auto& [name, value] : answer.headers)
      MHD_add_response_header(response.get(), name.c_str(), value.c_str());
    MHD_add_response_header(response.get(), "Content-Type", answer.content_type.c_str());
    table->replying(connection_id(connection), Clock::now());
    log.record(method, path, answer.status);
    return MHD_queue_response(connection, static_cast<unsigned>(answer.status), response.get());
  }

  MHD_Result answer(MHD_Connection* connection, const char* url, const char* method, const char* upload,
                    std::size_t* upload_size, void** request_context) {
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (!exchange) {
      table->head_received(connection_id(connection));
      RequestHead head{method, {}};
      MHD_get_connection_values_n(connection, MHD_HEADER_KIND, add_field, &head);
      if (auto refused = refusal(head, *hosts)) return reply(connection, method, url, std::move(*refused));
      if (ascii::parse_decimal<std::size_t>(head.field("content-length")).value_or(0) > limits.max_body_bytes)
        return reply(connection, method, url,
                     Reply{413, error_body("too_large", "request body too large"), {{"Connection", "close"}}});
      *request_context = std::make_unique<Exchange>().release();  // freed in request_ended()
      return MHD_YES;
    }
    if (*upload_size != 0) {
      // A body sent in chunks, without a length, that outgrows the cap: the
      // library cannot answer before the body's end, so the connection goes.
      if (exchange->body.size() + *upload_size > limits.max_body_bytes) return MHD_NO;
      exchange->body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    auto field = [&](const char* name) {
      const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
      return std::string(value ? value : "");
    };
    Request request{method,         url, field("Authorization"), std::move(exchange->body), field("Host"),
                    field("Origin"), field("Sec-Fetch-Site")};
    return reply(connection, method, url, service.handle(request));
  }

  void request_ended(MHD_Connection* connection, void** request_context) {
    std::unique_ptr<Exchange> owned(static_cast<Exchange*>(*request_context));
    *request_context = nullptr;
    table->request_done(connection_id(connection), Clock::now());
  }

  void connection_changed(MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socket_context = as_context(table->opened(info ? info->connect_fd : -1, Clock::now()));
    } else {
      table->closed(static_cast<ConnectionTable::Id>(reinterpret_cast<std::uintptr_t>(*socket_context)));
    }
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char*, const char* upload, std::size_t* upload_size, void** request_context) {
    return static_cast<Impl*>(cls)->answer(connection, url, method, upload, upload_size, request_context);
  }
  static void on_request_ended(void* cls, MHD_Connection* connection, void** request_context,
                               MHD_RequestTerminationCode) {
    static_cast<Impl*>(cls)->request_ended(connection, request_context);
  }
  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    static_cast<Impl*>(cls)->connection_changed(connection, socket_context, code);
  }
};

HttpServer::HttpServer(Service& service, LogWriter& log, HttpLimits limits)
    : impl_(std::make_unique<Impl>(service, log, limits)) {}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const ListenAddress& address) {
  const std::string where = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found); rc != 0)
    return fail("cannot listen on " + where + ": " + ::gai_strerror(rc));
  const CHandle<addrinfo, ::freeaddrinfo> list(found);

  UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (!fd) return fail(errno_error("cannot listen on " + where, errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The kernel caps the backlog at its own maximum; bursts of agents
  // connecting at once queue instead of being dropped.
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return fail(errno_error("cannot listen on " + where, errno));
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return fail(errno_error("cannot listen on " + where, errno));
  const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  Impl& impl = *impl_;
  std::size_t cap = connection_cap(raise_open_file_limit());
  if (impl.limits.max_connections != 0) cap = std::min(cap, impl.limits.max_connections);
  impl.max_connections = cap;
  // Every local client shares one address, so a limit per address would only
  // lower the total; with a remote listen address no single host takes more
  // than half.
  impl.per_address_limit = listens_locally(bound) ? 0 : static_cast<unsigned>(std::max<std::size_t>(cap / 2, 1));
  impl.hosts.emplace(address.host, port);
  impl.listener = std::move(fd);
  return port;
}

Result<> HttpServer::serve() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mu);
    if (impl.stopping) return {};
    if (!impl.listener) return fail("serve() needs a successful bind()");
    impl.serving = true;
  }
  const unsigned workers =
      static_cast<unsigned>(std::clamp<std::size_t>(impl.max_connections, 1, worker_threads));
  // Each thread takes an equal share of the cap and stops accepting when its
  // share is full; with `workers` fewer connections than the cap open, one
  // of them has room for a new client.
  const std::size_t kept = impl.max_connections > workers ? impl.max_connections - workers : 1;
  impl.table.emplace(ConnectionTable::Timeouts{impl.limits.request_timeout, impl.limits.reply_timeout},
                     kept, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
  Result<> outcome;
  {
    std::jthread watchdog([&impl](std::stop_token stop) { impl.table->watch(stop); });
    const auto idle_seconds = std::chrono::ceil<std::chrono::seconds>(impl.limits.idle_timeout).count();
    Daemon daemon(MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr, &Impl::on_request, &impl,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(impl.listener.get()),
        MHD_OPTION_THREAD_POOL_SIZE, workers,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(impl.max_connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, impl.per_address_limit,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max<decltype(idle_seconds)>(idle_seconds, 1)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, impl.limits.connection_memory,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_as_sent, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &impl,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_request_ended, &impl,
        MHD_OPTION_END));
    if (daemon) {
      impl.listener.release();  // the library closes it when it stops
      std::unique_lock lock(impl.mu);
      impl.changed.wait(lock, [&] { return impl.stopping; });
    } else {
      outcome = fail("cannot start the HTTP server");
    }
  }
  // Bounded: a stop is honoured while the output is blocked.
  static_cast<void>(impl.log.flush(LogWriter::default_close_limit));
  {
    std::lock_guard lock(impl.mu);
    impl.serving = false;
  }
  impl.changed.notify_all();
  return outcome;
}

void HttpServer::stop() {
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  impl_->changed.notify_all();
  impl_->changed.wait(lock, [&] { return !impl_->serving; });
}

}  // namespace tallowmere::devservice
