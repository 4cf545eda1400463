// Loopback TCP sockets for the in-process test servers: the part of them
// that differs between platforms. Failures to set up throw (tests only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallowmere::testing {

/// Owns one socket; move-only.
class Socket {
 public:
  /// A descriptor on POSIX, a SOCKET on Windows; -1 for none.
  using Native = std::intptr_t;

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  explicit operator bool() const { return native_ != -1; }
  Native native() const { return native_; }

  /// Up to `size` bytes; 0 at the end or on failure.
  std::size_t receive(char* data, std::size_t size) const;
  bool send_all(std::string_view bytes) const;
  void shutdown_send() const;

 private:
  Native native_ = -1;
};

/// A socket listening on 127.0.0.1 on a free port, which goes into `port`.
Socket listen_loopback(std::uint16_t& port);

/// The next connection on `listener`; none on failure.
Socket accept_connection(const Socket& listener);

/// True once `socket` is readable (data, a connection, or its end); false
/// once `stop` is set.
bool wait_readable(const Socket& socket, const std::atomic<bool>& stop);

}  // namespace tallowmere::testing
