// The devservice's HTTP layer in this process, seen from raw sockets: the
// whole-request deadlines, idle connections, the body cap, the listen
// backlog and who gives way at the connection cap. Limits that the program
// does not let one change are set here; the rest is tested through the
// program (devservice_program_linux_test.cpp).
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
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"
#include "support/raw_http.hpp"
#include "support/served_devservice.hpp"

namespace ds = tallowmere::devservice;
using tallowmere::UniqueFd;
using namespace std::chrono_literals;
using namespace tallowmere::testing::raw_http;

namespace {

class DevserviceHttpTest : public ::testing::Test {
 protected:
  void start(ds::HttpLimits limits = {}, bool serve = true, std::string listen_host = "127.0.0.1") {
    auto key = ds::CommandKey::generate();
    ASSERT_TRUE(key) << key.error().message();
    served_.emplace(std::move(*key), tallowmere::unix_now, limits, std::move(listen_host));
    port_ = served_->port();
    ASSERT_NE(port_, 0);
    if (serve) start_serving();
  }

  void start_serving() { served_->serve(); }

  void TearDown() override {
    if (served_) served_->stop();
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  /// One ordinary request on a fresh connection; the reply, or what came of it within 10 s.
  std::string list_devices() {
    UniqueFd fd = connect_to(port_);
    send_text(fd, "GET /dev/devices HTTP/1.1\r\n" + host() + "\r\n");
    return receive(fd, 10s, true);
  }

  std::optional<tallowmere::testing::ServedDevservice> served_;
  int port_ = 0;
};

TEST_F(DevserviceHttpTest, ClosesARequestThatMissesItsDeadline) {
  // The library cannot answer before a request's head or body is whole, so
  // a request too slow for its deadline loses its connection without a reply.
  start({.request_timeout = 300ms});
  const struct {
    const char* description;
    std::string first_part;
  } cases[] = {
      {"head sent a byte at a time", "GET /dev/devices HTTP/1.1\r\nX"},
      {"body shorter than announced, sent a byte at a time",
       "POST /dev/claim HTTP/1.1\r\n" + host() + "Content-Length: 100000\r\n\r\n{"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(port_);
    send_text(fd, c.first_part);
    // Every byte comes well within the idle timeout, none within the deadline.
    std::string reply;
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
      send_text(fd, "a");
      if (readable(fd, 50ms)) closed = receive_until_closed(fd, 10s, reply);
    }
    EXPECT_TRUE(closed) << c.description;
    EXPECT_EQ(reply, "") << c.description;
  }
  EXPECT_TRUE(list_devices().starts_with("HTTP/1.1 200 "));
}

TEST_F(DevserviceHttpTest, ClosesIdleKeepAliveConnections) {
  start({.idle_timeout = 1s, .request_timeout = 60s});
  UniqueFd fd = connect_to(port_);
  send_text(fd, "GET /dev/devices HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_TRUE(receive(fd, 10s, true).starts_with("HTTP/1.1 200 "));
  std::string rest;
  EXPECT_TRUE(receive_until_closed(fd, 10s, rest));
  EXPECT_EQ(rest, "");
}

TEST_F(DevserviceHttpTest, CapsTheBodyAtOneMebibyte) {
  start();
  const std::string over_cap = "POST /dev/claim HTTP/1.1\r\n" + host() + "Content-Length: 1048577\r\n\r\n";
  {
    // Refused from its head: nothing of the body has been sent.
    UniqueFd fd = connect_to(port_);
    send_text(fd, over_cap);
    std::string reply;
    EXPECT_TRUE(receive_until_closed(fd, 10s, reply));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
    EXPECT_NE(reply.find(R"({"code":"too_large","error":"request body too large"})"), std::string::npos) << reply;
  }
  {
    // At the cap the body reaches the service, which keeps at most 64 KiB.
    UniqueFd fd = connect_to(port_);
    std::thread sender([&] {
      send_text(fd, "POST /dev/claim HTTP/1.1\r\n" + host() + "Content-Length: 1048576\r\n\r\n" +
                        std::string(1 << 20, ' '));
    });
    const std::string reply = receive(fd, 10s, true);
    sender.join();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
    EXPECT_NE(reply.find("limited to 64 KiB"), std::string::npos) << reply;
  }
  {
    // Sent in chunks, without a length: the connection goes once the cap is passed.
    UniqueFd fd = connect_to(port_);
    std::thread sender([&] {
      send_text(fd, "POST /dev/claim HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      for (int i = 0; i < 32; ++i) send_text(fd, chunk);
    });
    std::string reply;
    EXPECT_TRUE(receive_until_closed(fd, 10s, reply));
    ::shutdown(fd.get(), SHUT_RDWR);
    sender.join();
    EXPECT_EQ(reply, "");
  }
  EXPECT_TRUE(list_devices().starts_with("HTTP/1.1 200 "));
}

TEST_F(DevserviceHttpTest, AsksForTheBodyWhenTheClientWaitsToBeAsked) {
  start();
  UniqueFd fd = connect_to(port_);
  const std::string body = R"({"claim_code":"A"})";
  send_text(fd, "POST /dev/claim HTTP/1.1\r\n" + host() + "Content-Length: " + std::to_string(body.size()) +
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

TEST_F(DevserviceHttpTest, AtTheConnectionCapAnIdleKeepAliveConnectionGivesWayToANewClient) {
  // Idle connections would otherwise hold their place for a minute.
  constexpr std::size_t cap = 8;
  start({.idle_timeout = 60s, .request_timeout = 60s, .max_connections = cap});
  std::vector<UniqueFd> kept;
  for (std::size_t i = 0; i < cap; ++i) {
    kept.push_back(connect_to(port_));
    send_text(kept.back(), "GET /dev/devices HTTP/1.1\r\n" + host() + "\r\n");
    const std::string reply = receive(kept.back(), 10s, true);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << "connection " << i << ": " << reply;
  }
  for (int round = 0; round < 3; ++round) {
    const std::string reply = list_devices();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << "new client " << round << ": " << reply;
  }
  // The first kept-alive connection, idle longest, was among those closed.
  std::string rest;
  EXPECT_TRUE(receive_until_closed(kept.front(), 10s, rest));
}

TEST_F(DevserviceHttpTest, LimitsConnectionsPerAddressOnlyWhenOthersCanReachIt) {
  // Every client of a local listener shares one address: a limit per address
  // would only lower the total. All clients here connect from 127.0.0.1.
  constexpr std::size_t cap = 8;
  const struct {
    const char* listen_host;
    std::size_t served;
  } cases[] = {
      {"127.0.0.1", cap},
      {"::ffff:127.0.0.1", cap},  // dual-stack socket, reachable from this computer only
      {"0.0.0.0", cap / 2},
  };
  for (const auto& c : cases) {
    start({.idle_timeout = 60s, .request_timeout = 60s, .max_connections = cap}, true, c.listen_host);
    std::vector<UniqueFd> kept;
    std::size_t served = 0;
    for (std::size_t i = 0; i < cap; ++i) {
      kept.push_back(connect_to(port_));
      send_text(kept.back(), "GET /dev/devices HTTP/1.1\r\n" + host() + "\r\n");
      if (receive(kept.back(), 10s, true).starts_with("HTTP/1.1 200 ")) ++served;
    }
    EXPECT_EQ(served, c.served) << c.listen_host;
    served_->stop();
    served_.reset();
  }
}

}  // namespace
