// One thread reads requests from every connection (so a slow or idle client
// costs a descriptor and a buffer, never a worker), a few workers answer the
// complete ones, and the reading thread writes the replies back.
#include "devservice/server.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/fd_posix.hpp"
#include "base/strings.hpp"
#include "devservice/http_message.hpp"

namespace tallowmere::devservice {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t max_connections = 900;  // below the usual limit of 1024 descriptors
// Up to this many threads call service.handle() at the same time, so the service has to do its own
// locking.
constexpr std::size_t worker_count = 4;

/// Request paths come from the network; keep them to one printable line.
std::string printable(std::string_view text) {
  std::string out(text);
  // Bytes of 0x80 and up pass unchanged, so UTF-8 survives. The cast matters where char is signed:
  // those bytes would be negative and count as below 0x20.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// A connection goes from reading to working to writing, then back to reading, or on to draining
// when the reply is its last. Only the thread in run() touches it; workers see a Job carrying the
// id, so no lock guards these fields.
struct Connection {
  UniqueFd fd;
  // draining: a refused request's reply is out; its unread rest is read and
  // dropped for a while, since closing with unread bytes resets the
  // connection and can destroy the reply before the client reads it.
  enum class State { reading, working, writing, draining } state = State::reading;
  // Bytes received and not yet consumed. They may run past the current request into the next,
  // which advance() leaves here until the present reply has gone out.
  std::string in;
  std::optional<RequestHead> head;
  std::size_t head_end = 0;
  std::string out;
  std::size_t sent = 0;
  bool close_after_write = false;
  // Set at a change of phase, not with each byte received or sent. It has no effect while a worker
  // has the request.
  SteadyClock::time_point deadline;
};

struct Job {
  std::uint64_t connection = 0;
  RequestHead head;
  std::string body;
};

// run() finds the connection by id. Ids only count up, so a reply cannot land on a later
// connection that happens to reuse the descriptor.
struct Done {
  std::uint64_t connection = 0;
  std::string bytes;
  bool close = false;
};

}  // namespace

struct HttpServer::Impl {
  Service& service;
  std::ostream& log;
  std::mutex log_mu;
  HttpLimits limits;
  UniqueFd listener;
  // poll() cannot wait on a condition variable, so workers and stop() write a byte to this pipe,
  // which run() polls along with the sockets.
  UniqueFd wake_read, wake_write;

  // Guards serving, stopping, jobs and done. The log has a mutex of its own, so writing a line
  // does not hold up the queues.
  std::mutex mu;
  std::condition_variable changed;      // jobs queued, or stopping
  std::condition_variable serve_ended;
  bool serving = false;
  bool stopping = false;
  std::deque<Job> jobs;
  std::vector<Done> done;

  Impl(Service& s, std::ostream& l, HttpLimits h) : service(s), log(l), limits(h) {}

  void wake() {
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_write.get(), &byte, 1);  // a full pipe already wakes
  }

  void write_log(std::string_view method, std::string_view path, int status) {
    const std::string clock = local_clock_time(unix_seconds(std::chrono::system_clock::now()));
    std::lock_guard lock(log_mu);
    log << clock << "  " << printable(method) << ' ' << printable(path) << ' ' << status << std::endl;
  }

  Done answer(Job job) {
    Request request{job.head.method,
                    job.head.path,
                    std::string(job.head.header("authorization")),
                    std::move(job.body),
                    std::string(job.head.header("host")),
                    std::string(job.head.header("origin")),
                    std::string(job.head.header("sec-fetch-site"))};
    Reply reply = service.handle(request);
    std::vector<std::pair<std::string, std::string>> headers = std::move(reply.headers);
    headers.emplace_back("Content-Type", reply.content_type);
    write_log(job.head.method, job.head.path, reply.status);
    return {job.connection,
            format_reply(reply.status, headers, reply.body, job.head.method == "HEAD", job.head.keep_alive),
            !job.head.keep_alive};
  }

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      // When stopping, queued jobs are still taken, and a worker leaves only once the queue is
      // empty. run() sends none of those replies after it has seen the flag.
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      // The service runs without the lock; otherwise the workers would take turns and the reading
      // thread would wait for them.
      lock.unlock();
      Done reply = answer(std::move(job));
      lock.lock();
      done.push_back(std::move(reply));
      wake();
    }
  }

  void fail_request(Connection& c, const HttpFailure& failure) {
    // A head that could not be parsed leaves c.head empty and is logged with dashes. A timeout
    // while the body is coming in still has the method and path.
    write_log(c.head ? c.head->method : "-", c.head ? c.head->path : "-", failure.status);
    c.out = format_reply(failure.status, {{"Content-Type", "application/json"}},
                         error_body(failure.code, failure.message), false, false);
    c.sent = 0;
    // The refused request may have an unread rest, so the start of a following request is unknown
    // and the connection cannot be reused.
    c.close_after_write = true;
    c.state = Connection::State::writing;
    c.deadline = SteadyClock::now() + limits.write_timeout;
  }

  /// Moves a connection on with what it has received; false when it is to be closed.
  bool advance(std::uint64_t id, Connection& c) {
    if (!c.head) {
      auto end = find_head_end(c.in, limits);
      if (!end) return fail_request(c, end.error()), true;
      if (!*end) return true;
      auto head = parse_head(std::string_view(c.in).substr(0, **end), limits);
      if (!head) return fail_request(c, head.error()), true;
      c.head = std::move(*head);
      c.head_end = **end;
      c.deadline = SteadyClock::now() + limits.body_timeout;
      // libcurl asks before sending a larger body and otherwise waits a second.
      if (c.head->content_length > c.in.size() - c.head_end &&
          ascii::iequals(c.head->header("expect"), "100-continue")) {
        constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        // Fits any empty send buffer; if it does not go out, the client sends the body after its wait anyway.
        (void)::send(c.fd.get(), go_on.data(), go_on.size(), MSG_NOSIGNAL);
      }
    }
    // Bytes are only appended while a head is set, so head_end never exceeds the size and the
    // difference cannot wrap. With head_end 120 and content_length 50, 150 bytes received give 30
    // < 50 and the wait goes on; at 170 the job is queued.
    if (c.in.size() - c.head_end < c.head->content_length) return true;
    Job job{id, std::move(*c.head), c.in.substr(c.head_end, c.head->content_length)};
    // Removes this request alone and keeps the start of a following one. The length comes from
    // job.head because c.head has just been moved from.
    c.in.erase(0, c.head_end + job.head.content_length);
    c.head.reset();
    // run() does not poll a working connection, so each has at most one job in hand and replies
    // keep the order of the requests.
    c.state = Connection::State::working;
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    changed.notify_one();
    return true;
  }

  bool read_from(std::uint64_t id, Connection& c) {
    char buffer[16 * 1024];
    ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (c.state == Connection::State::draining) return true;
    if (c.in.empty() && !c.head) c.deadline = SteadyClock::now() + limits.head_timeout;
    c.in.append(buffer, static_cast<std::size_t>(n));
    return advance(id, c);
  }

  bool write_to(std::uint64_t id, Connection& c) {
    ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.sent += static_cast<std::size_t>(n);
    if (c.sent < c.out.size()) return true;
    if (c.close_after_write) {
      ::shutdown(c.fd.get(), SHUT_WR);
      c.state = Connection::State::draining;
      c.deadline = SteadyClock::now() + limits.idle_timeout;
      return true;
    }
    c.out.clear();
    c.state = Connection::State::reading;
    c.deadline = SteadyClock::now() + (c.in.empty() ? limits.idle_timeout : limits.head_timeout);
    // A further request may already be in the buffer, and poll() would not report bytes that have
    // been read, so they are parsed right here.
    return c.in.empty() || advance(id, c);
  }

  void accept_all(std::map<std::uint64_t, Connection>& connections, std::uint64_t& next_id) {
    for (;;) {
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;  // nothing pending, or out of descriptors until some close
      UniqueFd owned(fd);
      // Over the limit, the connection is accepted and closed at once by owned. Left in the
      // backlog, it would make every poll() return immediately.
      if (connections.size() >= max_connections) continue;
      int one = 1;
      // Replies go out in one write, but a client's request may not; without
      // this the reply waits for a delayed ACK.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection& c = connections[next_id++];
      c.fd = std::move(owned);
      c.deadline = SteadyClock::now() + limits.idle_timeout;
    }
  }

  // Each round polls, hands finished replies to their connections, serves the ready or overdue
  // ones and accepts last, so slots freed in a round can be filled in the same round.
  Result<> run() {
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < worker_count; ++i) workers.emplace_back([this] { work(); });
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_id = 1;
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polled_ids;
    Result<> outcome;
    for (;;) {
      // Index 0 is the listener and 1 the wake pipe. Connections start at 2, so polled[i] belongs
      // to polled_ids[i - 2].
      polled.assign({{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}});
      polled_ids.clear();
      auto now = SteadyClock::now();
      auto next_deadline = now + 1h;
      for (auto& [id, c] : connections) {
        if (c.state == Connection::State::working) continue;
        bool reads = c.state == Connection::State::reading || c.state == Connection::State::draining;
        polled.push_back({c.fd.get(), static_cast<short>(reads ? POLLIN : POLLOUT), 0});
        polled_ids.push_back(id);
        next_deadline = std::min(next_deadline, c.deadline);
      }
      // Rounded up, because 0.4 ms cut to 0 would make poll() return at once and spin until the
      // deadline. Kept at zero or above, because a negative timeout waits forever.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next_deadline - now, SteadyClock::duration{}));
      if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) {
        outcome = fail(errno_error("poll", errno));
        break;
      }
      if (polled[1].revents) {
        char drain[256];
        // The pipe is emptied before done is read. A reply queued in between leaves a new byte and
        // costs one spare round; in the other order its byte could be swallowed and the reply left
        // waiting.
        while (::read(wake_read.get(), drain, sizeof drain) > 0) {
        }
        std::vector<Done> finished;
        {
          std::lock_guard lock(mu);
          // This leaves the outer loop, so replies still in done are dropped and the open
          // connections close when run() returns.
          if (stopping) break;
          finished.swap(done);
        }
        for (auto& reply : finished) {
          auto found = connections.find(reply.connection);
          if (found == connections.end()) continue;
          Connection& c = found->second;
          c.out = std::move(reply.bytes);
          c.sent = 0;
          c.close_after_write = reply.close;
          c.state = Connection::State::writing;
          c.deadline = SteadyClock::now() + limits.write_timeout;
          if (!write_to(reply.connection, c)) connections.erase(found);
        }
      }
      now = SteadyClock::now();
      for (std::size_t i = 2; i < polled.size(); ++i) {
        auto found = connections.find(polled_ids[i - 2]);
        if (found == connections.end()) continue;
        Connection& c = found->second;
        bool keep = true;
        if (polled[i].revents && c.state != Connection::State::writing) {
          keep = read_from(found->first, c);
        } else if (polled[i].revents && c.state == Connection::State::writing) {
          keep = write_to(found->first, c);
        } else if (c.state != Connection::State::working && c.deadline <= now) {
          // A request begun and not finished in time gets an answer; an idle
          // connection or a reply nobody reads is simply closed.
          keep = c.state == Connection::State::reading && (!c.in.empty() || c.head);
          if (keep) fail_request(c, {408, "timeout", "request not received in time"});
        }
        if (!keep) connections.erase(found);
      }
      if (polled[0].revents) accept_all(connections, next_id);
    }
    {
      std::lock_guard lock(mu);
      // Needed after a failed poll() too, since the workers wait for this flag before they can be
      // joined. A later serve() then returns at once.
      stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers) worker.join();
    return outcome;
  }
};

HttpServer::HttpServer(Service& service, std::ostream& log, HttpLimits limits)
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
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  // Only the first address found is tried. The socket must be non-blocking because accept_all()
  // calls accept4 until it fails.
  UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (!fd) return fail(errno_error("cannot listen on " + where, errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The kernel caps the backlog at its own maximum; bursts of agents
  // connecting at once queue instead of being dropped.
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return fail(errno_error("cannot listen on " + where, errno));
  // With port 0 the kernel picks one, so the real port is read back from the socket. The storage
  // type has room for an IPv4 or an IPv6 address.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return fail(errno_error("cannot listen on " + where, errno));
  int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_error("cannot make a pipe", errno));
  impl_->wake_read.reset(pipe_ends[0]);
  impl_->wake_write.reset(pipe_ends[1]);
  // Stored after every other step has worked, because serve() takes a set listener as proof that
  // the wake pipe exists too.
  impl_->listener = std::move(fd);
  return port;
}

Result<> HttpServer::serve() {
  {
    std::lock_guard lock(impl_->mu);
    // Checked under the same lock that sets serving, so a stop() either prevents the run or waits
    // for it to end.
    if (impl_->stopping) return {};
    if (!impl_->listener) return fail("serve() needs a successful bind()");
    impl_->serving = true;
  }
  auto outcome = impl_->run();
  {
    std::lock_guard lock(impl_->mu);
    impl_->serving = false;
  }
  impl_->serve_ended.notify_all();
  return outcome;
}

// Waits until serve() is done, and run() joins the workers before that. A call from a request
// handler or from the serving thread would therefore wait for itself.
void HttpServer::stop() {
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  // The pipe exists only after bind(). The byte stays in it, so a stop() that comes before the
  // first poll() is still noticed.
  if (impl_->wake_write) impl_->wake();
  impl_->changed.notify_all();
  impl_->serve_ended.wait(lock, [&] { return !impl_->serving; });
}

}  // namespace tallowmere::devservice
