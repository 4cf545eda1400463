// tallowmere-devservice as a program, from raw sockets: whom it answers,
// how it treats connections that misbehave or hold on, and what a device
// can make it hold. Through the binary, because these are promises of the
// program as a user starts it (its open-file limit, its standard output).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd_posix.hpp"
#include "support/eventually.hpp"
#include "support/live_process.hpp"
#include "support/process_table.hpp"
#include "support/raw_http.hpp"
#include "support/unread_output_posix.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace tallowmere::testing::raw_http;
using tallowmere::UniqueFd;
using tallowmere::testing::LiveProcess;
using tallowmere::testing::UnreadOutput;

const std::regex banner_port("listening on http://127\\.0\\.0\\.1:([0-9]+)/api/v1\n");

/// The devservice on a free loopback port, in `folder` (one of its own when
/// empty), where it keeps its command key; `open_files` ("SOFT:HARD" or one
/// number for both) sets its open-file limit before it starts, and
/// `asan_options` are added to those of an address-sanitized build.
class Devservice {
 public:
  explicit Devservice(std::vector<std::string> args = {}, std::string open_files = "", std::string folder = "",
                      const std::string& asan_options = "")
      : folder_(folder.empty() ? own_folder_.path() : std::move(folder)),
        process_("/bin/sh", command(std::move(args), std::move(open_files), folder_, asan_options)) {
    std::string port;
    const auto announced = [&port](const std::string& out, const std::string&) {
      std::smatch found;
      if (!std::regex_search(out, found, banner_port)) return false;
      port = found[1];  // copied now: the output grows on the reading thread once this returns
      return true;
    };
    if (!process_.await(announced, 20s)) {
      ADD_FAILURE() << "the devservice did not start: " << process_.out() << process_.err();
      return;
    }
    port_ = std::stoi(port);
  }

  int port() const { return port_; }
  int pid() const { return process_.pid(); }
  std::string out() const { return process_.out(); }
  /// Stops it as Ctrl+C does; its exit status.
  int stop() {
    process_.signal(SIGINT);
    return process_.wait(10s).exit_code;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  /// One request on a connection of its own; the whole reply.
  std::string ask(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& extra_fields = "") const {
    UniqueFd fd = connect_to(port_);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra_fields;
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    send_text(fd, request + "Connection: close\r\n\r\n" + body);
    return receive(fd, 10s);
  }

 private:
  static std::vector<std::string> command(std::vector<std::string> args, std::string open_files,
                                          const std::string& folder, const std::string& asan_options) {
    std::string script = "cd '" + folder + "' && exec \"$0\" \"$@\"";
    if (!asan_options.empty())
      script = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" + asan_options + "\" && " + script;
    if (!open_files.empty()) {
      const auto colon = open_files.find(':');
      script = colon == std::string::npos
                   ? "ulimit -n " + open_files + " && " + script
                   : "ulimit -S -n " + open_files.substr(0, colon) + " && ulimit -H -n " +
                         open_files.substr(colon + 1) + " && " + script;
    }
    std::vector<std::string> argv{"sh", "-c", script, TALLOWMERE_DEVSERVICE_BINARY, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  tallowmere::testing::TempDir own_folder_;
  std::string folder_;
  LiveProcess process_;
  int port_ = 0;
};

int status_of(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

TEST(DevserviceProgram, AnswersOnlyRequestsThatNameIt) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string port = std::to_string(service.port());
  const struct {
    std::string host;
    bool named;
  } hosts[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"[::1]:" + port, true},
      {"rebound.example:" + port, false},  // a name an attacker's page made resolve to 127.0.0.1
      {"localhost.rebound.example:" + port, false},
      {"127.0.0.2:" + port, false},
      {"127.0.0.1:1", false},
      {"rebound.example", false},
  };
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } requests[] = {
      {"GET", "/app", ""},
      {"GET", "/app/app.js", ""},
      {"GET", "/dev/devices", ""},
      {"HEAD", "/dev/devices", ""},
      {"OPTIONS", "/dev/devices", ""},
      {"GET", "/no/such/path", ""},
      {"POST", "/dev/claim", R"({"claim_code":"ABCD2345"})"},
      {"POST", "/api/v1/agents/register", R"({"device_uid":"tm-HOST"})"},
  };
  std::string named_uids;
  for (std::size_t h = 0; h < std::size(hosts); ++h) {
    for (const auto& r : requests) {
      std::string body = std::regex_replace(r.body, std::regex("HOST"), std::to_string(h));
      UniqueFd fd = connect_to(service.port());
      send_text(fd, std::string(r.method) + " " + r.path + " HTTP/1.1\r\nHost: " + hosts[h].host +
                        "\r\nOrigin: http://" + hosts[h].host + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
      const std::string reply = receive(fd, 10s);
      const std::string what = std::string(r.method) + " " + r.path + " with Host " + hosts[h].host;
      if (hosts[h].named) {
        EXPECT_NE(status_of(reply), 421) << what << ": " << reply;
        EXPECT_NE(status_of(reply), 0) << what << ": " << reply;
      } else {
        EXPECT_EQ(status_of(reply), 421) << what << ": " << reply;
        if (std::string_view(r.method) != "HEAD") {
          EXPECT_TRUE(body_of(reply).starts_with(R"({"code":"misdirected_request",)")) << what << ": " << reply;
        }
      }
    }
    if (hosts[h].named) named_uids += "tm-" + std::to_string(h) + " ";
  }
  // Only requests that named it registered a device.
  const std::string devices = body_of(service.ask("GET", "/dev/devices"));
  std::string uids;
  const std::regex uid(R"re("device_uid":"([^"]*)")re");
  for (std::sregex_iterator it(devices.begin(), devices.end(), uid), end; it != end; ++it)
    uids += (*it)[1].str() + " ";
  EXPECT_EQ(uids, named_uids) << devices;
}

TEST(DevserviceProgram, RefusesRequestsWithoutExactlyOneHost) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string host = "Host: " + service.host() + "\r\n";
  const struct {
    const char* description;
    std::string request;
    int status;
  } cases[] = {
      {"HTTP/1.1 without Host", "GET /dev/devices HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /dev/devices HTTP/1.0\r\n\r\n", 400},
      {"Host twice", "GET /dev/devices HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"Host twice, the second foreign", "GET /dev/devices HTTP/1.1\r\n" + host + "Host: rebound.example\r\n\r\n", 400},
      {"a path routed as sent, not decoded", "GET /dev%2Fdevices HTTP/1.1\r\n" + host + "\r\n", 404},
      {"exactly one Host", "GET /dev/devices HTTP/1.1\r\n" + host + "\r\n", 200},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(service.port());
    send_text(fd, c.request);
    const std::string reply = receive(fd, 10s, true);
    EXPECT_EQ(status_of(reply), c.status) << c.description << ": " << reply;
  }
}

TEST(DevserviceProgram, ReadsConnectionTokensAsAList) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string request = "GET /dev/devices HTTP/1.1\r\nHost: " + service.host() + "\r\n";
  const struct {
    const char* description;
    std::string first;
    bool closes;
  } cases[] = {
      {"close", request + "Connection: close\r\n\r\n", true},
      {"keep-alive, close", request + "Connection: keep-alive, close\r\n\r\n", true},
      {"Close among other tokens", request + "Connection: TE, Close\r\nTE: trailers\r\n\r\n", true},
      {"keep-alive, then close in a second field", request + "Connection: keep-alive\r\nConnection: close\r\n\r\n",
       true},
      {"HTTP/1.0 without keep-alive", "GET /dev/devices HTTP/1.0\r\nHost: " + service.host() + "\r\n\r\n", true},
      {"keep-alive", request + "Connection: keep-alive\r\n\r\n", false},
      {"no Connection field", request + "\r\n", false},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(service.port());
    send_text(fd, c.first);
    const std::string reply = receive(fd, 10s, true);
    ASSERT_EQ(status_of(reply), 200) << c.description << ": " << reply;
    // A second request at once: answered only on a connection kept open.
    send_text(fd, request + "Connection: close\r\n\r\n");
    std::string second;
    EXPECT_TRUE(receive_until_closed(fd, 10s, second)) << c.description;
    EXPECT_EQ(status_of(second), c.closes ? 0 : 200) << c.description << ": " << second;
  }
}

/// The agent run to its end against `base` with the configuration in `folder`.
tallowmere::testing::ProcessResult run_agent(const std::string& base, const std::string& folder,
                                             std::vector<std::string> extra) {
  std::vector<std::string> argv{TALLOWMERE_AGENT_BINARY, "-server", base, "-mock", "-config", folder + "/agent.json"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return tallowmere::testing::run_binary(TALLOWMERE_AGENT_BINARY, argv, {"PATH=/usr/bin:/bin", "HOME=" + folder});
}

TEST(DevserviceProgram, RestartedInItsFolderItIsTheSameServiceToItsAgents) {
  tallowmere::testing::TempDir service_folder;
  tallowmere::testing::TempDir agent_folder;
  const std::string key_file = service_folder.path() + "/tallowmere-devservice-key.pem";
  const std::regex public_key("command public key: ([A-Za-z0-9+/=]+)\n");
  std::smatch found;

  Devservice first({}, "", service_folder.path());
  ASSERT_NE(first.port(), 0);
  const std::string first_banner = first.out();
  ASSERT_TRUE(std::regex_search(first_banner, found, public_key)) << first_banner;
  const std::string key = found[1];
  EXPECT_NE(first_banner.find("command key made and kept in " + key_file + "\n"), std::string::npos) << first_banner;
  EXPECT_EQ(std::filesystem::status(key_file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto registered = run_agent("http://" + first.host(), agent_folder.path(), {"-once"});
  ASSERT_EQ(registered.exit_code, 0) << tallowmere::testing::describe(registered);
  EXPECT_EQ(first.stop(), 0);

  // On the same address: the agent takes another for another service.
  Devservice second({"--listen", first.host()}, "", service_folder.path());
  ASSERT_NE(second.port(), 0);
  const std::string second_banner = second.out();
  ASSERT_TRUE(std::regex_search(second_banner, found, public_key)) << second_banner;
  EXPECT_EQ(found[1], key) << "the same key after a restart";
  EXPECT_NE(second_banner.find("command key read from " + key_file + "\n"), std::string::npos) << second_banner;
  // Devices and tokens are gone: an agent that does not register again (as
  // the launcher starts it) ends at its first heartbeat, and one that
  // registers (its default) is a new device of the same service.
  const auto refused = run_agent("http://" + second.host(), agent_folder.path(), {"-claim=false"});
  EXPECT_EQ(refused.exit_code, 1) << tallowmere::testing::describe(refused);
  EXPECT_NE(refused.err.find("Agent token 已被服务端拒绝"), std::string::npos) << tallowmere::testing::describe(refused);
  const auto again = run_agent("http://" + second.host(), agent_folder.path(), {"-once"});
  EXPECT_EQ(again.exit_code, 0) << tallowmere::testing::describe(again);
  EXPECT_NE(again.out.find("Registered device "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("heartbeat ok"), std::string::npos) << again.out;
}

TEST(DevserviceProgram, RefusesABodyWithBothALengthAndAChunkedEncodingAndCloses) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string host = "Host: " + service.host() + "\r\n";
  // Read by its length, the body holds a second request; read as chunked,
  // the body ends at its "0" chunk and that request is served on its own, past
  // a proxy in front that reads the length.
  const std::string smuggled = "GET /app HTTP/1.1\r\n" + host + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(5 + smuggled.size()) + "\r\n";
  const struct {
    const char* description;
    std::string fields;
  } cases[] = {
      {"the length first", length + "Transfer-Encoding: chunked\r\n"},
      {"the encoding first", "Transfer-Encoding: chunked\r\n" + length},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(service.port());
    send_text(fd, "POST /dev/claim HTTP/1.1\r\n" + host + c.fields + "\r\n0\r\n\r\n" + smuggled);
    std::string reply;
    EXPECT_TRUE(receive_until_closed(fd, 10s, reply)) << c.description;
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << c.description << ": " << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.description << ": one reply only: " << reply;
  }
}

TEST(DevserviceProgram, RaisesItsSoftOpenFileLimitToTheHardOne) {
  Devservice service({}, "64:4096");
  ASSERT_NE(service.port(), 0);
  std::ifstream limits("/proc/" + std::to_string(service.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  EXPECT_TRUE(std::regex_search(line, std::regex("^Max open files +4096 +4096 +files"))) << line;
}

TEST(DevserviceProgram, StaysIdleAtItsDescriptorLimitAndServesOnceConnectionsClose) {
  Devservice service({}, "40");
  ASSERT_NE(service.port(), 0);
  // More clients than descriptors, each in the middle of a request.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 60; ++i) {
    clients.push_back(connect_to(service.port(), true));
    ASSERT_TRUE(clients.back()) << i;
  }
  std::this_thread::sleep_for(200ms);
  for (const auto& client : clients) send_text(client, "GET /dev/devices HTTP/1.1\r\n");
  std::this_thread::sleep_for(300ms);
  const double before = tallowmere::testing::cpu_seconds(service.pid());
  std::this_thread::sleep_for(3s);
  const double used = tallowmere::testing::cpu_seconds(service.pid()) - before;
  EXPECT_LT(used, 0.3) << "CPU seconds over 3 s with every descriptor in use";
  clients.clear();
  EXPECT_EQ(status_of(service.ask("GET", "/dev/devices")), 200);
}

TEST(DevserviceProgram, SlowClientsDoNotHoldUpOthers) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  for (const int count : {8, 16, 500}) {
    std::vector<UniqueFd> slow;
    for (int i = 0; i < count; ++i) {
      slow.push_back(connect_to(service.port()));
      ASSERT_TRUE(slow.back()) << count << " slow clients: " << i;
    }
    std::atomic<bool> done = false;
    // One byte of a request head from each, every 3 s.
    std::thread dripper([&] {
      for (const char* byte = "GET /dev/devices HTTP/1.1\r\nX-Slow: 1"; *byte != '\0' && !done; ++byte) {
        for (const auto& fd : slow) send_text(fd, std::string_view(byte, 1));
        for (int tick = 0; tick < 30 && !done; ++tick) std::this_thread::sleep_for(100ms);
      }
    });
    std::this_thread::sleep_for(3500ms);  // past the second byte of each
    const std::string reply = service.ask("GET", "/dev/devices");
    done = true;
    dripper.join();
    EXPECT_EQ(status_of(reply), 200) << count << " slow clients: " << reply;
  }
}

TEST(DevserviceProgram, ClientsSendingBodiesSlowlyDoNotLockOthersOutAtALowDescriptorLimit) {
  // 64 descriptors leave room for some 30 connections; more clients than
  // that each send a head, then their body a byte a second.
  Devservice service({}, "64");
  ASSERT_NE(service.port(), 0);
  const std::string head =
      "POST /dev/claim HTTP/1.1\r\nHost: " + service.host() + "\r\nContent-Length: 1000\r\n\r\n";
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(connect_to(service.port()));
    ASSERT_TRUE(slow.back()) << i;
    send_text(slow.back(), head);
  }
  std::atomic<bool> done = false;
  std::thread dripper([&] {
    while (!done) {
      for (const auto& fd : slow) send_text(fd, "{");
      for (int tick = 0; tick < 10 && !done; ++tick) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1500ms);
  int served = 0;
  for (int probe = 0; probe < 10; ++probe) served += status_of(service.ask("GET", "/dev/devices")) == 200 ? 1 : 0;
  done = true;
  dripper.join();
  EXPECT_EQ(served, 10) << "probes answered among 10";
}

TEST(DevserviceProgram, RefusesHeaderFloodsEarlyWithBoundedMemory) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string start = "GET /dev/devices HTTP/1.1\r\nHost: " + service.host() + "\r\n";
  std::string many_fields = start;
  for (int i = 0; i < 3000; ++i) many_fields += "X-" + std::to_string(i) + ": 1\r\n";
  many_fields += "\r\n";
  std::string flood = start;
  while (flood.size() < 4 << 20) flood += "X-Flood: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  const struct {
    const char* description;
    std::string request;
  } cases[] = {
      {"more header fields than fit, in few bytes each", many_fields},
      {"one field larger than the head may be", start + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"4 MiB of header lines without an end", flood},
  };
  const std::size_t peak_before = tallowmere::testing::status_kib(service.pid(), "VmHWM");
  for (const auto& c : cases) {
    // Eight at once, each of which would hold its flood if nothing bounded it.
    std::vector<std::thread> senders;
    std::vector<std::string> replies(8);
    for (auto& reply : replies) {
      senders.emplace_back([&] {
        UniqueFd fd = connect_to(service.port());
        std::thread sender([&] { send_text(fd, c.request); });
        reply = receive(fd, 10s, true);
        ::shutdown(fd.get(), SHUT_RDWR);
        sender.join();
      });
    }
    for (auto& sender : senders) sender.join();
    for (const auto& reply : replies) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << c.description << ": " << reply.substr(0, 200);
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.description;
    }
  }
  const std::size_t peak_after = tallowmere::testing::status_kib(service.pid(), "VmHWM");
  EXPECT_LT(peak_after - peak_before, 16u * 1024) << "KiB of peak resident memory added by the floods";
  EXPECT_EQ(status_of(service.ask("GET", "/dev/devices")), 200);
}

TEST(DevserviceProgram, LogsThePathAsSentWithControlsEscaped) {
  Devservice service;
  ASSERT_NE(service.port(), 0);
  const std::string host = "Host: " + service.host() + "\r\n";
  for (const std::string path : {"/dev%2Fdevices%0Aforged", "/a\xc2\x9b\xe2\x80\xae\xff"}) {
    UniqueFd fd = connect_to(service.port());
    send_text(fd, "GET " + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(receive(fd, 10s)), 404) << path;
  }
  ASSERT_TRUE(tallowmere::testing::eventually(
      [&] { return service.out().find(" 404\n", service.out().find("GET /a")) != std::string::npos; }, 10s))
      << service.out();
  const std::string log = service.out();
  EXPECT_NE(log.find("  GET /dev%2Fdevices%0Aforged 404\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(  GET /a\u009b\u202e\xff 404)"), std::string::npos) << log;
}

std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

/// The devservice with its standard output in a pipe that the test stops
/// reading once the banner is through: a paused terminal, a full pipe.
class UnreadOutputDevservice {
 public:
  UnreadOutputDevservice()
      : process_(TALLOWMERE_DEVSERVICE_BINARY,
                 {TALLOWMERE_DEVSERVICE_BINARY, "--listen", "127.0.0.1:0", "--key", folder_.file("key.pem")},
                 this_environment(), UnreadOutput::Start::empty) {
    std::smatch found;
    for (int i = 0; i < 200 && process_.started(); ++i) {
      if (std::regex_search(process_.read_for(100ms), found, banner_port)) {
        port_ = std::stoi(found[1]);
        break;
      }
    }
  }

  int port() const { return port_; }
  UnreadOutput& process() { return process_; }
  /// Reads what the program has written, for at most `limit`; all read so far.
  const std::string& read_for(std::chrono::milliseconds limit) { return process_.read_for(limit); }

 private:
  tallowmere::testing::TempDir folder_;
  UnreadOutput process_;
  int port_ = 0;
};

/// Lines of 2 KiB paths fill the pipe within 32 requests and the log's own
/// queue within some hundreds; every request is answered all the same.
void flood_log(int port, int requests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string path = "/" + std::string(2048, 'p');
  UniqueFd fd = connect_to(port);
  for (int i = 0; i < requests; ++i) {
    send_text(fd, "GET " + path + " HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_EQ(status_of(receive(fd, 10s, true)), 404) << "request " << i;
  }
}

TEST(DevserviceProgram, NeverWaitsForItsLogOutput) {
  UnreadOutputDevservice service;
  ASSERT_NE(service.port(), 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  ASSERT_NO_FATAL_FAILURE(flood_log(service.port(), 2000));
  const std::regex dropped("  \\(([0-9]+) request lines dropped while the output was blocked\\)\n");
  std::smatch found;
  ASSERT_TRUE(tallowmere::testing::eventually(
      [&] {
        const std::string& out = service.read_for(100ms);
        return std::regex_search(out, found, dropped);
      },
      20s));
  const std::string out = service.read_for(0ms);
  // Less the four lines of the banner and the note.
  const auto written = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n') - 5);
  EXPECT_EQ(written + std::stoul(found[1]), 2000u) << "every request is either logged or counted";
  // Once the output moves again, lines are written again.
  UniqueFd fd = connect_to(service.port());
  send_text(fd, "GET /after HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_EQ(status_of(receive(fd, 10s, true)), 404);
  EXPECT_TRUE(tallowmere::testing::eventually(
      [&] { return service.read_for(100ms).ends_with("  GET /after 404\n"); }, 10s));
}

TEST(DevserviceProgram, StopsWhileItsOutputIsBlocked) {
  const struct {
    const char* what;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const auto& c : cases) {
    UnreadOutputDevservice service;
    ASSERT_NE(service.port(), 0) << c.what;
    ASSERT_NO_FATAL_FAILURE(flood_log(service.port(), 300)) << c.what;
    service.process().signal(c.signal);
    // A generous bound: the program gives its blocked output a moment only.
    EXPECT_EQ(service.process().wait(20s), std::optional<int>(0)) << c.what << ": the stop was not honoured";
  }
}

/// A connection whose receive window is small, so that the kernel does not
/// take a large reply off the server's hands.
UniqueFd connect_never_reading(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int size = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

TEST(DevserviceProgram, BoundsWhatDevicesCanMakeItHold) {
  constexpr int max_devices = 200;
  Devservice service({"--max-devices", std::to_string(max_devices)});
  ASSERT_NE(service.port(), 0);
  std::vector<std::string> tokens;
  const std::regex token(R"re("agent_token":"([0-9a-f]+)")re");
  for (int i = 0; i < max_devices; ++i) {
    const std::string reply =
        service.ask("POST", "/api/v1/agents/register", R"({"device_uid":"tm-)" + std::to_string(i) + R"("})");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(reply, found, token)) << i << ": " << reply;
    tokens.push_back(found[1]);
  }
  const std::string bearer = "Authorization: Bearer " + tokens.front() + "\r\n";
  const std::string queued = service.ask("POST", "/dev/devices/1/commands", R"({"action":"recheck"})");
  ASSERT_EQ(status_of(queued), 201) << queued;
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string pad = R"({"pad":")" + std::string(64 * 1024 - 10, 'x') + R"("})";  // 64 KiB in all
  const struct {
    const char* description;
    std::string path, body, fields;
    int status;
    std::string code;
  } cases[] = {
      {"a device over the cap", "/api/v1/agents/register", R"({"device_uid":"tm-one-more"})", "", 503,
       "too_many_devices"},
      {"a heartbeat of 64 KiB", "/api/v1/agent/heartbeat", pad, bearer, 200, ""},
      {"a heartbeat over 64 KiB", "/api/v1/agent/heartbeat", pad + " ", bearer, 413, "too_large"},
      {"a heartbeat nested 64 deep", "/api/v1/agent/heartbeat", R"({"a":)" + nested(63) + "}", bearer, 200, ""},
      {"a heartbeat nested 65 deep", "/api/v1/agent/heartbeat", R"({"a":)" + nested(64) + "}", bearer, 400,
       "bad_request"},
      {"a result over 64 KiB", "/api/v1/agent/commands/1/result", R"({"status":"done","result":)" + pad + "}",
       bearer, 413, "too_large"},
      {"a result nested 65 deep", "/api/v1/agent/commands/1/result",
       R"({"status":"done","result":)" + nested(65) + "}", bearer, 400, "bad_request"},
      {"command args nested 65 deep", "/dev/devices/1/commands", R"({"action":"x","args":)" + nested(65) + "}", "",
       400, "bad_request"},
  };
  for (const auto& c : cases) {
    const std::string reply = service.ask("POST", c.path, c.body, c.fields);
    EXPECT_EQ(status_of(reply), c.status) << c.description << ": " << reply.substr(0, 300);
    if (!c.code.empty()) {
      EXPECT_TRUE(body_of(reply).starts_with(R"({"code":")" + c.code + R"(",)")) << c.description << ": " << reply;
    }
  }

  // Every device at its largest: a listing of some 13 MB.
  for (const auto& device_token : tokens) {
    const std::string reply =
        service.ask("POST", "/api/v1/agent/heartbeat", pad, "Authorization: Bearer " + device_token + "\r\n");
    ASSERT_EQ(status_of(reply), 200) << reply;
  }
  const std::size_t resident_before = tallowmere::testing::status_kib(service.pid(), "VmRSS");
  // Fifty readers that ask for the listing and never read it: a copy each
  // would be 650 MB.
  std::vector<UniqueFd> readers;
  for (int i = 0; i < 50; ++i) {
    readers.push_back(connect_never_reading(service.port()));
    send_text(readers.back(), "GET /dev/devices HTTP/1.1\r\nHost: " + service.host() + "\r\n\r\n");
  }
  std::this_thread::sleep_for(2s);
  const std::size_t resident_after = tallowmere::testing::status_kib(service.pid(), "VmRSS");
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory resident in its quarantine
  // (256 MiB by default); a copy per reader would still be far beyond.
  constexpr std::size_t kHeldFreedKib = 256u * 1024;
#else
  constexpr std::size_t kHeldFreedKib = 0;
#endif
  EXPECT_LT(resident_after - std::min(resident_after, resident_before), 64u * 1024 + kHeldFreedKib)
      << "KiB of resident memory added by 50 readers of the listing";
  EXPECT_EQ(status_of(service.ask("GET", "/app")), 200);
}

TEST(DevserviceProgram, HoldsABoundedNumberOfCommandsPerDevice) {
  // Freed memory handed back at once, so that a sanitized build shows what
  // the service holds.
  Devservice service({}, "", "", "quarantine_size_mb=0");
  ASSERT_NE(service.port(), 0);
  const std::string registered =
      service.ask("POST", "/api/v1/agents/register", R"({"device_uid":"tm-commands"})");
  std::smatch token;
  ASSERT_TRUE(std::regex_search(registered, token, std::regex(R"re("agent_token":"([0-9a-f]+)")re"))) << registered;
  const std::string bearer = "Authorization: Bearer " + token[1].str() + "\r\n";
  const std::string command = R"({"action":"recheck","args":{"s":")" + std::string(16 * 1024 - 8, 'x') + R"("}})";
  UniqueFd fd = connect_to(service.port());
  const auto post = [&](const std::string& path, const std::string& body, const std::string& fields) {
    send_text(fd, "POST " + path + " HTTP/1.1\r\nHost: " + service.host() + "\r\n" + fields +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return status_of(receive(fd, 10s, true));
  };
  const std::size_t resident_before = tallowmere::testing::status_kib(service.pid(), "VmRSS");
  // 5,000 commands of 16 KiB queued, 100 at a time (the 101st refused); the
  // agent takes each batch under its 1 MiB limit and reports every command.
  int queued = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(post("/dev/devices/1/commands", command, ""), 201) << round << ", " << i;
    ASSERT_EQ(post("/dev/devices/1/commands", command, ""), 429) << round;
    queued += 100;
    for (int listing = 0;; ++listing) {
      ASSERT_LT(listing, 10) << round;
      send_text(fd, "GET /api/v1/agent/commands HTTP/1.1\r\nHost: " + service.host() + "\r\n" + bearer + "\r\n");
      const std::string body = body_of(receive(fd, 10s, true));
      ASSERT_LT(body.size(), 1u << 20) << round;
      ASSERT_TRUE(body.starts_with(R"({"commands":[)") && body.ends_with("]}")) << round << ": " << body.substr(0, 200);
      std::vector<std::string> ids;
      for (auto at = body.find(R"({"id":)"); at != std::string::npos; at = body.find(R"({"id":)", at + 1))
        ids.push_back(body.substr(at + 6, body.find(',', at) - at - 6));
      if (ids.empty()) break;
      for (const auto& id : ids)
        ASSERT_EQ(post("/api/v1/agent/commands/" + id + "/result", R"({"status":"done"})", bearer), 200) << id;
    }
  }
  EXPECT_EQ(queued, 5000);
  const std::size_t resident_after = tallowmere::testing::status_kib(service.pid(), "VmRSS");
  // 100 finished commands of 16 KiB are kept for the operator: some 2 MB;
  // all 5,000 would be over 80 MB.
  EXPECT_LT(resident_after - std::min(resident_after, resident_before), 24u * 1024)
      << "KiB of resident memory added by 5,000 commands";
}

}  // namespace
