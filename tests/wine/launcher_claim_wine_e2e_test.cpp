// The claim journey through the launcher (tallowmere-agentw.exe) under Wine,
// against a loopback service that issues a fresh code at every registration
// of an unclaimed device and answers "bound" once the test has claimed it:
// the launcher registers only when it must, never offers a code that a later
// registration voided, learns of the claim when asked (--check-claim), and
// keeps what it learned across its restarts. The machine's server setting
// reaches an agent whose agent.json names none.
//
// What Wine cannot show here: the icon's balloons and the claim window run
// headless (scripts/tray-picture takes them under Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "support/agent_session.hpp"
#include "support/eventually.hpp"
#include "support/scripted_service.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "wine_agent.hpp"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScriptedService;
using testkit::SigningKey;

constexpr auto kWait = 60s;


/// The service's side of claiming: every registration of the device while
/// unclaimed issues a new code; once claimed, registrations answer "bound".
class ClaimingService {
 public:
  explicit ClaimingService(const SigningKey& key, std::int64_t code_life = 900) {
    service.handle("POST", kRegister, [this, &key, code_life](const testkit::Request&) {
      std::lock_guard lock(mu_);
      ++registrations_;
      forgotten_ = false;
      std::string reply = std::string(R"({"device_id":42,"device_uid":")") + kServiceUID + R"(","agent_token":")" +
                          kToken + R"(","command_public_key":")" + key.public_base64() + "\"";
      if (claimed_) return testkit::Reply{200, reply + R"(,"status":"bound"})"};
      latest_code_ = "CODE-" + std::to_string(registrations_);
      return testkit::Reply{200, reply + R"(,"status":"pending","claim_code":")" + latest_code_ +
                                     R"(","claim_expires_at":)" + std::to_string(unix_now() + code_life) + "}"};
    });
    service.handle("POST", kHeartbeat, [this](const testkit::Request&) {
      std::lock_guard lock(mu_);
      return forgotten_ ? testkit::Reply{401, R"({"code":"unauthorized","error":"unknown token"})"}
                        : testkit::Reply{200, "{}"};
    });
    service.script("GET", kCommands, {{200, R"({"commands":[]})"}});
  }

  void claim() {
    std::lock_guard lock(mu_);
    claimed_ = true;
  }
  /// The service's state is reset: the token is unknown until the device
  /// registers again, as a new device.
  void forget() {
    std::lock_guard lock(mu_);
    forgotten_ = true;
    claimed_ = false;
  }
  int registrations() const {
    std::lock_guard lock(mu_);
    return registrations_;
  }
  std::string latest_code() const {
    std::lock_guard lock(mu_);
    return latest_code_;
  }
  std::string api() const { return service.address() + "/api/v1"; }

  ScriptedService service;

 private:
  mutable std::mutex mu_;
  int registrations_ = 0;
  bool claimed_ = false;
  bool forgotten_ = false;
  std::string latest_code_;
};

class LauncherClaimWine : public ::testing::Test {
 protected:
  void SetUp() override {
    clear();
    launcher.env = {"TALLOWMERE_LAUNCHER_BACKOFF=1s", "TALLOWMERE_LAUNCHER_INTERVAL=15s"};
  }
  void TearDown() override {
    for (const char* image : {"tallowmere-agentw.exe", "tallowmere-agent.exe"}) {
      ignore_error(agent.run_other({"taskkill", "/f", "/im", image}, 20s),
                   "only whatever a failed test left running in the prefix is killed");
    }
    ignore_error(agent.run_other({"reg", "delete", "HKLM\\Software\\Tallowmere", "/f"}, 20s),
                 "the machine setting exists only in the test that sets it");
    clear();
  }
  void clear() {
    fs::remove_all(fs::path(agent.config_path()).parent_path());
    fs::remove_all(agent.local_data());
  }

  /// agent.json naming `api` and nothing else, as after a first console
  /// run that could not register.
  void store_server(const std::string& api) {
    fs::create_directories(fs::path(agent.config_path()).parent_path());
    ASSERT_TRUE(write_text(agent.config_path(), R"({"server":")" + api + R"("})"));
  }
  ProcessResult status() const { return launcher.run({"--status", "--json"}, {}, 30s); }
  /// Waits until `--status --json` holds every one of `parts`; the last answer.
  ProcessResult await_status(const std::vector<std::string>& parts) const {
    ProcessResult last;
    ignore_error(eventually(
                     [&] {
                       last = status();
                       for (const std::string& part : parts) {
                         if (!last.out.contains(part)) return false;
                       }
                       return true;
                     },
                     kWait),
                 "the last answer tells, in time or not");
    return last;
  }
  std::string log() const { return read_text(logs_.file("agent.log")); }
  std::vector<std::string> log_dir_args() const { return {"--log-dir", windows_path(logs_.path())}; }
  void close_launcher(LiveProcess& running) {
    ASSERT_EQ(launcher.run_other({"taskkill", "/im", "tallowmere-agentw.exe"}).exit_code, 0);
    EXPECT_EQ(running.wait(30s).exit_code, 0) << log();
  }

  WineAgent agent;
  WineAgent launcher{"tallowmere-agentw.exe"};
  SigningKey key;
  TempDir logs_;
};

TEST_F(LauncherClaimWine, ACheckConfirmsTheClaimAndARestartOfAClaimedPcRegistersNothing) {
  ClaimingService service(key);
  ASSERT_NO_FATAL_FAILURE(store_server(service.api()));
  auto running = launcher.start(log_dir_args());
  // Not known claimed: the first start registers, and the PC is never healthy.
  ProcessResult waiting = await_status({R"("state":"waiting_for_claim")", R"("code":"CODE-1")", R"("heartbeat":{)"});
  EXPECT_TRUE(waiting.out.contains(R"("claimed":false)")) << describe(waiting) << log();
  EXPECT_EQ(waiting.exit_code, 1);

  // Asked before the owner has claimed: a fresh code, and exit status 1.
  const ProcessResult not_yet = launcher.run({"--check-claim"}, {}, 90s);
  EXPECT_EQ(not_yet.exit_code, 1) << describe(not_yet) << log();
  EXPECT_TRUE(not_yet.out.contains("Waiting to be claimed: code CODE-2")) << describe(not_yet);
  EXPECT_TRUE(not_yet.out.contains("Claimed: no")) << describe(not_yet);

  // The owner claims on the page; the check says so within seconds.
  service.claim();
  const auto asked = std::chrono::steady_clock::now();
  const ProcessResult claimed = launcher.run({"--check-claim"}, {}, 90s);
  EXPECT_EQ(claimed.exit_code, 0) << describe(claimed) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
  EXPECT_TRUE(claimed.out.contains("Claimed: yes")) << describe(claimed);
  // The node's own state now (Docker is missing here: it needs attention).
  const ProcessResult known = await_status({R"("claimed":true)", R"("state":"needs_attention")"});
  EXPECT_FALSE(known.out.contains(R"("claim":{)")) << "no code is offered for a claimed PC: " << describe(known);
  EXPECT_EQ(service.registrations(), 3);
  close_launcher(*running);

  // Known claimed across the launcher's restart: no registration.
  auto again = launcher.start(log_dir_args());
  const std::size_t beats = service.service.requests("POST", kHeartbeat).size();
  ASSERT_TRUE(eventually([&] { return service.service.requests("POST", kHeartbeat).size() > beats; }, kWait)) << log();
  const ProcessResult still = await_status({R"("state":"needs_attention")", R"("claimed":true)"});
  EXPECT_TRUE(still.out.contains(R"("claimed":true)")) << describe(still);
  EXPECT_EQ(service.registrations(), 3) << log();
  close_launcher(*again);
  EXPECT_TRUE(log().contains("按要求检查本机是否已绑定（重新注册）")) << log();
}

TEST_F(LauncherClaimWine, AnExpiredCodeIsReplacedOnceNotPolled) {
  ClaimingService service(key, 25);
  ASSERT_NO_FATAL_FAILURE(store_server(service.api()));
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(await_status({R"("code":"CODE-1")"}).out.contains(R"("code":"CODE-1")")) << log();
  // Past the first code's expiry: one registration for a fresh code.
  const ProcessResult fresh = await_status({R"("code":"CODE-2")", R"("expired":false)"});
  EXPECT_TRUE(fresh.out.contains(R"("state":"waiting_for_claim")")) << describe(fresh) << log();
  // Past the second one's: the owner is told, and nothing registers again.
  const ProcessResult expired = await_status({R"("code":"CODE-2")", R"("expired":true)"});
  EXPECT_TRUE(expired.out.contains(R"("state":"waiting_for_claim")")) << describe(expired);
  EXPECT_TRUE(expired.out.contains("Waiting to be claimed: choose")) << describe(expired);
  std::this_thread::sleep_for(30s);  // a poll would have registered by now
  EXPECT_EQ(service.registrations(), 2) << log();
  close_launcher(*running);
  EXPECT_TRUE(log().contains("绑定码已过期，重新注册以获取新的绑定码")) << log();
}

TEST_F(LauncherClaimWine, AfterAConsoleRunTheNewestCodeIsTheOneOffered) {
  ClaimingService service(key);
  ASSERT_NO_FATAL_FAILURE(store_server(service.api()));
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(await_status({R"("code":"CODE-1")"}).out.contains(R"("code":"CODE-1")")) << log();
  // The console entry's -once run registers again (CODE-2), voiding CODE-1.
  const ProcessResult once = agent.run({"-once", "-mock"}, {}, 90s);
  ASSERT_EQ(once.exit_code, 0) << describe(once);
  ASSERT_TRUE(once.out.contains("CODE-2")) << describe(once);
  // The launcher registers after it (CODE-3): what it offers is the newest.
  const ProcessResult offered = await_status({R"("code":"CODE-3")", R"("state":"waiting_for_claim")"});
  EXPECT_EQ(service.latest_code(), "CODE-3") << describe(offered) << log();
  close_launcher(*running);
}

TEST_F(LauncherClaimWine, TheMachineServerReachesAnAgentWhoseConfigNamesNone) {
  ClaimingService service(key);
  const ProcessResult set = agent.run_other(
      {"reg", "add", "HKLM\\Software\\Tallowmere", "/v", "Server", "/t", "REG_SZ", "/d", service.api(), "/f"});
  ASSERT_EQ(set.exit_code, 0) << describe(set);
  auto running = launcher.start(log_dir_args());
  const ProcessResult waiting = await_status({R"("code":"CODE-1")"});
  EXPECT_TRUE(waiting.out.contains(service.service.address() + "/app")) << describe(waiting) << log();
  EXPECT_TRUE(log().contains("-server " + service.api())) << log();
  close_launcher(*running);

  // The device forgotten (its folder removed): the setting still brings the server.
  fs::remove_all(fs::path(agent.config_path()).parent_path());
  auto again = launcher.start(log_dir_args());
  EXPECT_TRUE(eventually([&] { return service.registrations() >= 2; }, kWait)) << log();
  close_launcher(*again);
}

TEST_F(LauncherClaimWine, AServiceThatForgotTheDeviceGetsOneRegistrationAndTheOwnerIsTold) {
  ClaimingService service(key);
  ASSERT_NO_FATAL_FAILURE(store_server(service.api()));
  service.claim();
  auto running = launcher.start(log_dir_args());
  ASSERT_TRUE(await_status({R"("claimed":true)", R"("heartbeat":{)"}).out.contains(R"("claimed":true)")) << log();
  const int before = service.registrations();
  service.forget();
  // The next heartbeat is refused and the agent ends; the launcher registers
  // once, at once, and says what happened.
  const ProcessResult told = await_status({R"("state":"waiting_for_claim")", R"("note":"forgotten")"});
  EXPECT_TRUE(told.out.contains("The service no longer knows this PC: claim it again with code CODE-")) << describe(told);
  EXPECT_TRUE(told.out.contains(R"("claimed":false)")) << describe(told);
  EXPECT_EQ(service.registrations(), before + 1) << log();
  close_launcher(*running);
  EXPECT_TRUE(log().contains("服务端已不认识本机，重新注册以获取新的绑定码")) << log();
}

TEST_F(LauncherClaimWine, RequestsWithoutALauncherOrWithWrongFlags) {
  const ProcessResult none = launcher.run({"--check-claim"}, {}, 30s);
  EXPECT_EQ(none.exit_code, 3) << describe(none);
  EXPECT_TRUE(none.out.contains("No Tallowmere Agent launcher runs for this user.")) << describe(none);
  const ProcessResult both = launcher.run({"--check-claim", "--new-claim-code"}, {}, 30s);
  EXPECT_EQ(both.exit_code, 2) << describe(both);
}

}  // namespace
}  // namespace tallowmere::testing
