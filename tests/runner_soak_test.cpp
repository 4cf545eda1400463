// Six hours of the run loop in simulated time against a loopback service:
// heartbeats, command polls, signed commands and their reports. Memory and
// open descriptors must stay flat.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>

#include "agent/executor.hpp"
#include "agent/runner.hpp"
#include "support/manual_clock.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/usage.hpp"

namespace tallowmere::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDeviceID = 5;
constexpr auto kSoak = std::chrono::hours(6);
constexpr int kTicks = 6 * 60 * 4 + 1;  // every 15 s, both ends included

// Counts the log lines and keeps none of them.
class LineCounter : public std::streambuf {
 public:
  std::size_t lines() const { return lines_; }

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') ++lines_;
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] == '\n') ++lines_;
    }
    return n;
  }

 private:
  std::size_t lines_ = 0;
};

// The four endpoints with fixed answers; nothing is recorded but counts.
// Every poll lists one signed recheck out of three IDs that repeat.
class LoopbackService {
 public:
  explicit LoopbackService(const testkit::SigningKey& key) {
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_keep_alive_timeout(3600);
    server_.set_tcp_nodelay(true);  // replies in one go, not held back by delayed ACKs
    server_.Post("/api/v1/agent/heartbeat", [this](const httplib::Request&, httplib::Response& res) {
      ++heartbeats;
      res.status = 200;
    });
    server_.Get("/api/v1/agent/commands", [this, &key](const httplib::Request&, httplib::Response& res) {
      const std::int64_t id = 1 + polls++ % 3;
      const std::string signed_part = R"({"id":)" + std::to_string(id) + R"(,"device_id":)" +
                                      std::to_string(kDeviceID) + R"(,"action":"recheck","args":{"n":)" +
                                      std::to_string(id) + R"(},"created_at":0,"expires_at":0})";
      const std::string command = R"({"id":)" + std::to_string(id) + R"(,"device_id":)" + std::to_string(kDeviceID) +
                                  R"(,"action":"recheck","args":{ "n" : )" + std::to_string(id) +
                                  R"( },"status":"pending","created_at":0,"expires_at":0,"signature":")" +
                                  key.sign(signed_part) + R"("})";
      res.set_content(R"({"commands":[)" + command + "]}", "application/json");
    });
    server_.Post(R"(/api/v1/agent/commands/(\d+)/result)", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find(R"("status":"done")") != std::string::npos) ++reports_done;
      res.status = 200;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackService() {
    server_.stop();
    thread_.join();
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::atomic<int> heartbeats{0};
  std::atomic<int> polls{0};
  std::atomic<int> reports_done{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string describe(const testing::Usage& u) {
  return "heap in use " + std::to_string(u.heap_in_use) + " B, resident " + std::to_string(u.resident / 1024) +
         " KiB, open descriptors " + std::to_string(u.open_fds);
}

TEST(RunnerSoak, HoursOfHeartbeatsAndCommandsStayFlat) {
  const testkit::SigningKey key;
  LoopbackService service(key);
  auto client = NewClient(service.address());
  ASSERT_TRUE(client.has_value());
  testkit::ManualClock clock{WallTime(std::chrono::seconds(kNow))};
  SystemExecutor executor(probe::Collector{}, true);
  LineCounter log_lines;
  std::ostream log(&log_lines);
  testing::TempDir dir;

  Runner runner;
  runner.ServiceClient = &*client;
  runner.Settings.Server = service.address();
  runner.Settings.DeviceUID = "tm-0123456789abcdef0123456789abcdef";
  runner.Settings.DeviceID = kDeviceID;
  runner.Settings.IntervalSeconds = 15;
  runner.Settings.CommandPublicKey = key.public_base64();
  ASSERT_TRUE(runner.Settings.SetToken("soak-token").has_value());
  runner.ConfigPath = dir.file("agent.json");
  runner.Mock = true;
  runner.Executor = &executor;
  runner.Out = &log;
  runner.clock = &clock;

  auto [ctx, cancel] = Context::with_cancel(Context::background());
  auto run = std::async(std::launch::async, [&runner, &ctx = ctx] { return runner.Run(ctx); });
  const SteadyTime began = clock.now();
  std::optional<testing::Usage> start;
  testing::Usage end;
  // Steps the clock from one sleep of the loop to the next; measures while
  // the loop sleeps, after five warm-up minutes and at the end.
  for (;;) {
    const auto sleeper = clock.await_sleeper(10s);
    ASSERT_TRUE(sleeper.has_value()) << "the loop stopped sleeping";
    const auto elapsed = clock.now() - began;
    if (!start && elapsed >= 5min) start = testing::current_usage();
    if (elapsed >= kSoak) {
      end = testing::current_usage();
      break;
    }
    clock.advance_to(*sleeper);
  }
  cancel();
  const auto result = run.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "context canceled");

  std::cout << "[ soak ] after 5 min: " << describe(*start) << "\n"
            << "[ soak ] after 6 h:   " << describe(end) << "\n"
            << "[ soak ] " << service.heartbeats << " heartbeats, " << service.polls << " polls, "
            << service.reports_done << " commands done, " << log_lines.lines() << " log lines\n";

  // One heartbeat and one poll every 15 s, each poll with a command done.
  EXPECT_EQ(service.heartbeats, kTicks);
  EXPECT_EQ(service.polls, kTicks);
  EXPECT_EQ(service.reports_done, kTicks);
  EXPECT_EQ(log_lines.lines(), 2u + kTicks * 2);
  EXPECT_LE(end.open_fds, start->open_fds) << "no descriptor is left open per tick";
  // About 1400 ticks later: a leak of even 50 bytes per tick would show.
  EXPECT_LT(end.heap_in_use, start->heap_in_use + 64 * 1024);
}

}  // namespace
}  // namespace tallowmere::agent
