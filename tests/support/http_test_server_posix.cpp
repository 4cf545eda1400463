// POSIX sockets of the loopback test servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.native()); }

}  // namespace

// The moved-from socket is left at -1, the value for "owns nothing", so the descriptor is closed
// once.
Socket::Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (native_ != -1) ::close(static_cast<int>(native_));
}

// An orderly end and an error both give 0; an interrupted call is retried, so a signal does not
// look like the end of the stream.
std::size_t Socket::receive(char* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::recv(fd_of(*this), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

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

Socket listen_loopback(std::uint16_t& port) {
  // TLS writes go through write(2): a client that drops the connection must
  // not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) throw std::runtime_error("socket");
  // sin_port stays 0, so the kernel picks a free port; getsockname then overwrites addr with the
  // one chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_of(listener), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_of(listener), 64) != 0 ||
      ::getsockname(fd_of(listener), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("bind/listen");
  }
  port = ntohs(addr.sin_port);
  return listener;
}

Socket accept_connection(const Socket& listener) {
  // Close-on-exec keeps the connection out of programs a test starts; a copy held there would keep
  // it open after this side closes.
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? Socket() : Socket(fd);
}

// Polls in slices of 20 ms so that a raised stop flag is noticed soon after. A hang-up or socket
// error also counts as readable, and the following read reports it; an interrupted poll just goes
// round again.
bool wait_readable(const Socket& socket, const std::atomic<bool>& stop) {
  pollfd fds[1] = {{fd_of(socket), POLLIN, 0}};
  while (!stop.load()) {
    const int n = ::poll(fds, 1, 20);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace tallowmere::testing
