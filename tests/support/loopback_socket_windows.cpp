// Winsock sockets of the loopback test servers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/socket_windows.hpp"
#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

struct Socket::Owner {
  UniqueSocket socket;
};

namespace {

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

// Winsock calls fail before WSAStartup, so bind_loopback runs this ahead of creating its socket.
// If the lambda throws, call_once leaves the flag unset and the next call tries again.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  });
}

}  // namespace

Socket::Socket() = default;

Socket::Socket(Native native) {
  if (static_cast<SOCKET>(native) != INVALID_SOCKET) {
    owner_ = std::make_unique<Owner>(Owner{UniqueSocket(static_cast<SOCKET>(native))});
  }
}

Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

Socket::Native Socket::native() const { return owner_ ? static_cast<Native>(owner_->socket.get()) : -1; }

std::size_t Socket::receive(char* data, std::size_t size) const {
  // recv takes its length as an int, so the size is capped at 1 << 20 bytes before the narrowing
  // cast. A caller with a larger buffer gets a shorter read.
  const int n = ::recv(handle_of(*this), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Socket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // The same cap applies to each send, so 3 MiB takes at least three rounds; the loop goes on
    // from whatever count was accepted.
    const int n =
        ::send(handle_of(*this), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Socket::shutdown_send() const { ::shutdown(handle_of(*this), SD_SEND); }

Socket bind_loopback(std::uint16_t& port, bool listening, bool all_addresses) {
  start_winsock();
  // The no-inherit flag keeps child processes from receiving a copy of the handle, which could
  // keep the port bound after this Socket is closed.
  Socket socket(
      static_cast<Socket::Native>(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!socket) return socket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(handle_of(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(handle_of(socket), 128) != 0) ||
      ::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Socket();
  }
  port = ntohs(addr.sin_port);
  return socket;
}

Socket listen_loopback(std::uint16_t& port) {
  port = 0;
  Socket listener = bind_loopback(port, true);
  if (!listener) throw std::runtime_error("bind/listen on 127.0.0.1");
  return listener;
}

Socket accept_connection(const Socket& listener) {
  return Socket(static_cast<Socket::Native>(::accept(handle_of(listener), nullptr, nullptr)));
}

bool wait_readable(const Socket& socket, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    // A timeout returns 0 and goes round again to look at `stop`, at most about 20 ms later. A
    // failing WSAPoll gives false just as `stop` does, so the caller cannot tell the two apart
    // from the result.
    WSAPOLLFD fd{handle_of(socket), POLLRDNORM, 0};
    const int n = ::WSAPoll(&fd, 1, 20);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

}  // namespace tallowmere::testing
