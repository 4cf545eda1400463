// The devservice's HTTP layer seen from raw sockets: the limits on request
// heads, whole-request deadlines, slow clients beside normal ones, and the
// listen backlog.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/fd_posix.hpp"
#include "devservice/command_key.hpp"
#include "devservice/server.hpp"
#include "devservice/service.hpp"
#include "support/served_devservice.hpp"

namespace ds = tallowmere::devservice;
using tallowmere::UniqueFd;
using namespace std::chrono_literals;

namespace {

UniqueFd connect_to(int port, bool nonblocking = false) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    fd.reset();
  return fd;
}

/// Sends what the peer takes; a server that has answered and closed may refuse the rest.
void send_text(const UniqueFd& fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// What the server sends until it closes the connection, or until `limit`
/// passes, or (with `one_reply`) until a complete reply has come.
std::string receive(const UniqueFd& fd, std::chrono::milliseconds limit, bool one_reply = false) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (one_reply) {
      auto head_end = received.find("\r\n\r\n");
      auto length_at = received.find("Content-Length: ");
      if (head_end != std::string::npos && length_at < head_end &&
          received.size() >= head_end + 4 + std::stoul(received.substr(length_at + 16)))
        return received;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return received;
    char buffer[4096];
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

bool readable(const UniqueFd& fd, std::chrono::milliseconds limit) {
  pollfd polled{fd.get(), POLLIN, 0};
  return ::poll(&polled, 1, static_cast<int>(limit.count())) > 0;
}

class DevserviceHttpTest : public ::testing::Test {
 protected:
  void start(ds::HttpLimits limits = {}, bool serve = true) {
    auto key = ds::CommandKey::generate();
    ASSERT_TRUE(key) << key.error().message();
    served_.emplace(std::move(*key), tallowmere::unix_now, limits);
    port_ = served_->port();
    ASSERT_NE(port_, 0);
    if (serve) start_serving();
  }

  void start_serving() { served_->serve(); }

  void TearDown() override {
    if (served_) served_->stop();
  }

  /// One ordinary request on a fresh connection; the reply, or what came of it within 10 s.
  std::string list_devices() {
    UniqueFd fd = connect_to(port_);
    send_text(fd, "GET /dev/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return receive(fd, 10s, true);
  }

  std::optional<tallowmere::testing::ServedDevservice> served_;
  int port_ = 0;
};

TEST_F(DevserviceHttpTest, RefusesOversizedRequestHeadsWith431) {
  start();
  std::string many_fields = "GET /dev/devices HTTP/1.1\r\n";
  for (int i = 0; i < 150; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  many_fields += "\r\n";
  std::string flood = "GET /dev/devices HTTP/1.1\r\n";
  while (flood.size() < 4 << 20) flood += "X-Flood: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  const struct {
    const char* description;
    std::string request;
  } cases[] = {
      {"more header fields than allowed, in few bytes", many_fields},
      {"one field larger than the head may be", "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"4 MiB of header lines without an end", flood},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(port_);
    ASSERT_TRUE(fd) << c.description;
    std::thread sender([&] { send_text(fd, c.request); });
    std::string reply = receive(fd, 10s, true);
    ::shutdown(fd.get(), SHUT_RDWR);
    sender.join();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << c.description << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.description;
    EXPECT_NE(reply.find(R"({"code":"headers_too_large",)"), std::string::npos) << c.description;
  }
  EXPECT_TRUE(list_devices().starts_with("HTTP/1.1 200 "));
}

TEST_F(DevserviceHttpTest, AnswersARequestThatMissesItsDeadlineWith408) {
  start({.head_timeout = 300ms, .body_timeout = 300ms});
  const struct {
    const char* description;
    std::string first_part;
  } cases[] = {
      {"head sent a byte at a time", "GET /dev/devices HTTP/1.1\r\nX"},
      {"body shorter than announced", "POST /dev/claim HTTP/1.1\r\nContent-Length: 10\r\n\r\n{"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(port_);
    send_text(fd, c.first_part);
    // Every byte comes well within any per-read timeout, none within the deadline.
    for (int i = 0; i < 200 && !readable(fd, 50ms); ++i) send_text(fd, "a");
    std::string reply = receive(fd, 10s, true);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << c.description << ": " << reply;
  }
}

TEST_F(DevserviceHttpTest, SlowClientsDoNotHoldUpOthers) {
  start();
  std::atomic<bool> done = false;
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(connect_to(port_));
    send_text(slow.back(), "GET /dev/devices HTTP/1.1\r\n");
  }
  // Half of them idle, half send one byte of a header field every 200 ms.
  std::thread dripper([&] {
    for (int tick = 0; tick < 200 && !done; ++tick) {
      for (std::size_t i = 0; i < slow.size(); i += 2) send_text(slow[i], "x");
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  std::string reply = list_devices();
  done = true;
  dripper.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
}

TEST_F(DevserviceHttpTest, AsksForTheBodyWhenTheClientWaitsToBeAsked) {
  start();
  UniqueFd fd = connect_to(port_);
  const std::string body = R"({"claim_code":"A"})";
  send_text(fd, "POST /dev/claim HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(readable(fd, 10s));
  char interim[64];
  ssize_t n = ::recv(fd.get(), interim, sizeof interim, 0);
  EXPECT_EQ(std::string(interim, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "HTTP/1.1 100 Continue\r\n\r\n");
  send_text(fd, body);
  EXPECT_TRUE(receive(fd, 10s, true).starts_with("HTTP/1.1 404 "));
}

TEST_F(DevserviceHttpTest, QueuesABurstOfConnectionsBeforeAccepting) {
  start({}, false);
  // Nothing accepts yet, so every connection that completes waits in the backlog.
  std::vector<UniqueFd> burst;
  std::vector<pollfd> polled;
  for (int i = 0; i < 64; ++i) {
    burst.push_back(connect_to(port_, true));
    ASSERT_TRUE(burst.back());
    polled.push_back({burst.back().get(), POLLOUT, 0});
  }
  std::size_t connected = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (connected < polled.size() && std::chrono::steady_clock::now() < deadline) {
    ::poll(polled.data(), polled.size(), 100);
    connected = 0;
    for (auto& p : polled) connected += (p.revents & POLLOUT) ? 1 : 0;
  }
  EXPECT_EQ(connected, polled.size());
  start_serving();
  EXPECT_TRUE(list_devices().starts_with("HTTP/1.1 200 "));
}

}  // namespace
