// Loopback TCP sockets for the in-process test servers and the ports tests
// hold: the part of them that differs between platforms. A test server that
// cannot be set up throws (tests only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tallowmere::testing {

/// Owns one socket; move-only.
class Socket {
 public:
  /// A descriptor on POSIX, a SOCKET on Windows; -1 for none.
  using Native = std::intptr_t;

  Socket();
  explicit Socket(Native native);
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  explicit operator bool() const { return owner_ != nullptr; }
  Native native() const;

  /// Up to `size` bytes; 0 at the end or on failure.
  std::size_t receive(char* data, std::size_t size) const;
  bool send_all(std::string_view bytes) const;
  void shutdown_send() const;

 private:
  struct Owner;  // the platform's owning handle
  std::unique_ptr<Owner> owner_;
};

/// A socket bound to 127.0.0.1:`port` (0 for a free port, which then goes
/// into `port`), listening when `listening`; none when the port is taken.
/// No address reuse: while it is bound, no other program can listen there.
/// `all_addresses`: bound to 0.0.0.0 instead, as a server for other computers.
Socket bind_loopback(std::uint16_t& port, bool listening, bool all_addresses = false);

/// A socket listening on 127.0.0.1 on a free port, which goes into `port`.
Socket listen_loopback(std::uint16_t& port);

/// The next connection on `listener`; none on failure.
Socket accept_connection(const Socket& listener);

/// True once `socket` is readable (data, a connection, or its end); false
/// once `stop` is set.
bool wait_readable(const Socket& socket, const std::atomic<bool>& stop);

}  // namespace tallowmere::testing
