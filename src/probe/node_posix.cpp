#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/fd_posix.hpp"
#include "base/steady_time.hpp"
#include "probe/node.hpp"

namespace tallowmere::probe {

bool tcpListening(std::int64_t port, Duration limit) {
  // Tested before the cast to 16 bits, which would turn 65536 into 0.
  if (port < 1 || port > 65535) return false;
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return false;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int left_ms = wait_milliseconds(deadline - std::chrono::steady_clock::now(), INT_MAX);
    if (left_ms == 0) return false;
    pollfd writable{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&writable, 1, left_ms);
    // After a signal the loop waits for the time left, not for the full limit again.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection can make the socket writable too; SO_ERROR tells the two outcomes
    // apart.
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

std::vector<std::string> dockerInstallPaths() { return {}; }

std::string dockerDesktopPath() { return ""; }

}  // namespace tallowmere::probe
