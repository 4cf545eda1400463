#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "base/process.hpp"
#include "base/socket_windows.hpp"
#include "probe/node.hpp"

namespace tallowmere::probe {

namespace {

/// Winsock is started once, on first use, and stays up for the process.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool tcpListening(std::int64_t port, Duration limit) {
  if (port < 1 || port > 65535 || !winsock_ready()) return false;
  const UniqueSocket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return false;
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return false;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;

  // A refusal shows in the exception set, though Windows retries a refused
  // connection and may only report it after the limit: not listening either way.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(limit).count();
  if (left <= 0) return false;
  const auto capped = std::min<std::int64_t>(left, std::int64_t{INT_MAX} * 1000000);
  timeval wait{static_cast<long>(capped / 1000000), static_cast<long>(capped % 1000000)};
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  if (::select(0, nullptr, &writable, &failed, &wait) <= 0) return false;
  if (!FD_ISSET(socket.get(), &writable)) return false;
  int error = 0;
  int size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

// Standard output only. Its time limit is ours: a tasklist that hangs would
// otherwise hold up every heartbeat, and a stop must not wait for it either.
ProcessList processList(const Context& ctx) {
  const auto tasklist = process::look_path("tasklist");
  if (!tasklist) return {};
  const std::vector<std::string> args{"/FO", "CSV", "/NH"};
  const auto [limited, release] = Context::with_timeout(ctx, kProcessListLimit);
  auto done = process::run(limited, *tasklist, args, process::Capture::stdout_only);
  // Tested first, as for the Docker commands: a list that ended past its
  // deadline still counts as timed out.
  if (limited.deadline_exceeded()) return {.csv = std::nullopt, .timedOut = true};
  if (done.error) return {};
  return {.csv = std::move(done.output)};
}

std::vector<std::string> dockerInstallPaths() {
  return {
      R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)",
      R"(C:\ProgramData\DockerDesktop\version-bin\docker.exe)",
  };
}

std::string dockerDesktopPath() { return R"(C:\Program Files\Docker\Docker\Docker Desktop.exe)"; }

}  // namespace tallowmere::probe
