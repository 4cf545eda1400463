// TCP ports on 127.0.0.1 held by a test, so that what a port probe sees there
// is the test's choice: a held port either listens or refuses connections,
// and no other program can listen on it meanwhile.
#pragma once

#include <optional>
#include <utility>

#include "support/loopback_socket.hpp"

namespace tallowmere::testing {

class HeldPort {
 public:
  /// `port` bound (0 for a free one), and listening when `listening`;
  /// nullopt when it is in use. Bound on all addresses when `all_addresses`.
  static std::optional<HeldPort> take(int port, bool listening, bool all_addresses = false);

  int port() const { return port_; }

 private:
  HeldPort(Socket socket, int port) : socket_(std::move(socket)), port_(port) {}
  Socket socket_;
  int port_;
};

}  // namespace tallowmere::testing
