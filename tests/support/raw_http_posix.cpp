/*
 * Drives a raw TCP connection to a local server: connect, send bytes as given, and collect the
 * answer. Both receiving functions run the same poll-and-read loop and differ in when they call it
 * done. Replies are recognised by a plain text search of the head, without a full HTTP parser.
 */
#include "support/raw_http.hpp"

#include <charconv>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace tallowmere::testing::raw_http {

UniqueFd connect_to(int port, bool nonblocking) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect usually reports EINPROGRESS; the descriptor is kept, and a later
  // failure shows up when it is used.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    fd.reset();
  return fd;
}

void send_text(const UniqueFd& fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    // Stops on any error, including a full send buffer on a non-blocking socket, and the caller is
    // not told how much went out.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool holds_whole_reply(std::string_view received) {
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  // Keeps the last header's line end, so a search pattern ending in one can match that header too;
  // the body starts after all four bytes.
  const std::string_view head = received.substr(0, head_end + 2);
  const std::string_view body = received.substr(head_end + 4);
  if (head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos)
    return body == "0\r\n\r\n" || body.find("\r\n0\r\n\r\n") != std::string_view::npos;
  constexpr std::string_view length_field = "\r\nContent-Length: ";
  const auto at = head.find(length_field);
  if (at == std::string_view::npos) return false;  // the body ends where the connection does
  std::size_t length = 0;
  const char* digits = head.data() + at + length_field.size();
  // from_chars stops at the carriage return, so "12\r\n" gives 12 and the reply is whole once 12
  // body bytes are there.
  std::from_chars(digits, head.data() + head.size(), length);
  return body.size() >= length;
}

namespace {

enum class Outcome { done, closed, timed_out };

/// Reads into `received` until `done(received)` holds, the peer closes, or `limit` passes.
template <class Done>
Outcome read_until(const UniqueFd& fd, std::chrono::milliseconds limit, std::string& received, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(received)) return Outcome::done;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd.get(), POLLIN, 0};
    // Polling first keeps recv on a blocking socket from waiting past the deadline. Each round
    // gets only the time left, so a server that trickles bytes cannot stretch the limit.
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return Outcome::timed_out;
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // An orderly end and an error such as a reset both count as closed.
    if (n <= 0) return Outcome::closed;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string receive(const UniqueFd& fd, std::chrono::milliseconds limit, bool one_reply) {
  std::string received;
  // The outcome is dropped on purpose: whatever arrived is returned, even after a timeout.
  read_until(fd, limit, received,
             [one_reply](const std::string& so_far) { return one_reply && holds_whole_reply(so_far); });
  return received;
}

bool readable(const UniqueFd& fd, std::chrono::milliseconds limit) {
  pollfd polled{fd.get(), POLLIN, 0};
  return ::poll(&polled, 1, static_cast<int>(limit.count())) > 0;
}

bool receive_until_closed(const UniqueFd& fd, std::chrono::milliseconds limit, std::string& received) {
  // The condition never holds, so the loop ends only by closing or by timeout, and `received`
  // keeps what came either way.
  return read_until(fd, limit, received, [](const std::string&) { return false; }) == Outcome::closed;
}

}  // namespace tallowmere::testing::raw_http
