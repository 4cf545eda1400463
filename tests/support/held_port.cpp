/*
 * Turns a port number into a bound socket: a port outside the range or a failed bind gives
 * nullopt, and without the range check 65536 would narrow to 0.
 */
#include "support/held_port.hpp"

#include <cstdint>

namespace tallowmere::testing {

std::optional<HeldPort> HeldPort::take(int port, bool listening, bool all_addresses) {
  if (port < 0 || port > 65535) return std::nullopt;
  auto number = static_cast<std::uint16_t>(port);
  Socket socket = bind_loopback(number, listening, all_addresses);
  if (!socket) return std::nullopt;
  return HeldPort(std::move(socket), number);
}

}  // namespace tallowmere::testing
