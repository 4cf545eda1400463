// Winsock sockets of the loopback test servers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

namespace {

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

// Runs WSAStartup once for the process. If the lambda throws, the flag stays unset and the next
// call tries again.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  });
}

}  // namespace

Socket::Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) ::closesocket(handle_of(*this));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (native_ != -1) ::closesocket(handle_of(*this));
}

std::size_t Socket::receive(char* data, std::size_t size) const {
  // Winsock takes lengths as int, so the size is capped at 1 MiB before narrowing; a shorter read
  // is fine, because callers loop.
  const int n = ::recv(handle_of(*this), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Socket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // Sends at most 1 MiB a round and drops what was accepted, so 2.5 MiB takes at least three
    // rounds.
    const int n =
        ::send(handle_of(*this), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Socket::shutdown_send() const { ::shutdown(handle_of(*this), SD_SEND); }

Socket listen_loopback(std::uint16_t& port) {
  start_winsock();
  // A handle that is not inherited keeps child processes from holding the port open.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  // From here the Socket owns s, so the throw below closes it too.
  Socket listener(static_cast<Socket::Native>(s));
  // With sin_port at 0 the system picks a free port, which getsockname writes back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("bind/listen");
  }
  port = ntohs(addr.sin_port);
  return listener;
}

Socket accept_connection(const Socket& listener) {
  const SOCKET s = ::accept(handle_of(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? Socket() : Socket(static_cast<Socket::Native>(s));
}

// Waits in slices of 20 ms to notice the stop flag between them. The descriptor is rebuilt each
// round, and a hang-up or error also returns true, leaving the next read to report it.
bool wait_readable(const Socket& socket, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    WSAPOLLFD fd{handle_of(socket), POLLRDNORM, 0};
    const int n = ::WSAPoll(&fd, 1, 20);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

}  // namespace tallowmere::testing
