// POSIX sockets of the loopback test servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/fd_posix.hpp"
#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

// Completed ahead of the defaulted moves and destructor below, because unique_ptr can delete an
// Owner only where its type is complete.
struct Socket::Owner {
  UniqueFd fd;
};

namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.native()); }

}  // namespace

Socket::Socket() = default;

// A failed socket or accept4 call returns -1, which leaves owner_ null. Callers can therefore wrap
// the call directly and test the Socket afterwards.
Socket::Socket(Native native) {
  if (native >= 0) owner_ = std::make_unique<Owner>(Owner{UniqueFd(static_cast<int>(native))});
}

Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

Socket::Native Socket::native() const { return owner_ ? owner_->fd.get() : -1; }

std::size_t Socket::receive(char* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::recv(fd_of(*this), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

// send may take only part of the bytes: if 4 of 10 go out, the next round offers the last 6.
// MSG_NOSIGNAL turns a closed peer into an error return, and so into false, instead of SIGPIPE.
bool Socket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_of(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Socket::shutdown_send() const { ::shutdown(fd_of(*this), SHUT_WR); }

Socket bind_loopback(std::uint16_t& port, bool listening, bool all_addresses) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The order matters: for port 0 the system picks the number by the time bind returns, so
  // getsockname comes afterwards to read it back. When a step fails, `port` keeps the caller's
  // value.
  if (::bind(fd_of(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd_of(socket), 128) != 0) ||
      ::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Socket();
  }
  port = ntohs(addr.sin_port);
  return socket;
}

Socket listen_loopback(std::uint16_t& port) {
  // TLS writes go through write(2): a client that drops the connection must
  // not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  port = 0;
  Socket listener = bind_loopback(port, true);
  if (!listener) throw std::runtime_error("bind/listen on 127.0.0.1");
  return listener;
}

Socket accept_connection(const Socket& listener) {
  return Socket(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

bool wait_readable(const Socket& socket, const std::atomic<bool>& stop) {
  // The 20 ms timeout bounds how long a set `stop` goes unnoticed. poll also reports a hang-up or
  // error without being asked, so the end of a connection counts as readable. It ignores a
  // negative descriptor, so an empty Socket waits here until `stop` is set.
  pollfd fds[1] = {{fd_of(socket), POLLIN, 0}};
  while (!stop.load()) {
    const int n = ::poll(fds, 1, 20);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace tallowmere::testing
