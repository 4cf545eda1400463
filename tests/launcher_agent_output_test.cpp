// The real agent's output, against the real stand-in service, read by the
// launcher's status model: a reworded agent line that the launcher relies
// on fails here, in the fast suite, rather than on an owner's PC.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "launcher/status.hpp"
#include "launcher/status_view.hpp"
#include "support/live_process.hpp"
#include "support/scratch.hpp"
#include "support/served_devservice.hpp"
#include "support/temp_dir.hpp"

namespace tallowmere::launcher {
namespace {

using namespace std::chrono_literals;

struct Read {
  std::string output;  // as the launcher's pipe gives it
  Status status;
  std::vector<Heard> heard;
};

class LauncherReadsTheAgent : public ::testing::Test {
 protected:
  void SetUp() override { start_service(); }

  void start_service() {
    service_.reset();
    auto key = devservice::CommandKey::generate();
    ASSERT_TRUE(key) << key.error().message();
    service_.emplace(std::move(*key));
    ASSERT_NE(service_->port(), 0);
    service_->serve();
  }

  std::string server() const { return "http://127.0.0.1:" + std::to_string(service_->port()) + "/api/v1"; }

  /// Runs the agent with `args`, its output and its fatal line as the
  /// launcher reads them (one pipe), through a model that knows `claimed`.
  Read run_agent(const std::vector<std::string>& args, std::optional<bool> claimed, int exit_code) {
    std::vector<std::string> argv = {"tallowmere-agent", "-server", server(), "-config", config_.file("agent.json"), "-mock"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProcessResult r = testing::run_binary(TALLOWMERE_AGENT_BINARY, argv, {"TZ=UTC0"}, 30s);
    EXPECT_EQ(r.exit_code, exit_code) << testing::describe(r);
    StatusModel model(60s, WallTime(std::chrono::seconds(unix_now())));
    model.set_claimed(model_now(), claimed);
    model.agent_started(model_now(), true);
    Read read;
    read.output = r.out + r.err;
    read.heard = model.output(model_now(), read.output);
    model.output_ended(model_now());
    read.status = model.status();
    return read;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  static WallTime model_now() { return WallTime(std::chrono::seconds(unix_now())); }

  void bind_first_device() {
    httplib::Client client("127.0.0.1", service_->port());
    const auto bound = client.Post("/dev/devices/1/bind");
    ASSERT_TRUE(bound);
    ASSERT_EQ(bound->status, 200) << bound->body;
  }

  testing::ZoneGuard zone_{"UTC0"};
  testing::TempDir config_;
  std::optional<testing::ServedDevservice> service_;
};

TEST_F(LauncherReadsTheAgent, ItsClaimBlockHeartbeatAndBoundAnswer) {
  // A new device: the claim block, then one heartbeat.
  const Read fresh = run_agent({"-once"}, std::nullopt, 0);
  // The simulated node has one port closed: the launcher will look which.
  const std::vector<Heard> claim_then_silent{Heard::claim_code, Heard::silent_ports};
  EXPECT_EQ(fresh.heard, claim_then_silent);
  const Status& s = fresh.status;
  EXPECT_EQ(s.claimed, false);
  EXPECT_EQ(state_name(s.state), "waiting_for_claim") << summary(s);
  ASSERT_TRUE(s.claim.has_value());
  EXPECT_EQ(s.claim->code.size(), 8u) << s.claim->code;
  EXPECT_EQ(s.claim->address, "http://127.0.0.1:" + std::to_string(service_->port()) + "/app");
  EXPECT_GT(s.claim->expires_at, unix_now()) << "the expiry did not read";
  EXPECT_TRUE(s.device.starts_with("tm-")) << s.device;
  ASSERT_TRUE(s.heartbeat.has_value()) << "the heartbeat line did not read";
  EXPECT_EQ(s.heartbeat->ports_listening, 9);
  EXPECT_EQ(s.heartbeat->lag, 12);

  // The same output in two reads, split at every byte: the claim shows only
  // whole, with its page, and is told once.
  for (std::size_t split = 0; split <= fresh.output.size(); ++split) {
    StatusModel model(60s, model_now());
    model.agent_started(model_now(), true);
    std::vector<Heard> heard;
    for (const std::string_view piece :
         {std::string_view(fresh.output).substr(0, split), std::string_view(fresh.output).substr(split)}) {
      const std::vector<Heard> told = model.output(model_now(), piece);
      heard.insert(heard.end(), told.begin(), told.end());
      if (model.status().claim) {
        ASSERT_EQ(*model.status().claim, *s.claim) << "split after " << split << " bytes";
      }
    }
    EXPECT_EQ(heard, claim_then_silent) << split;
    ASSERT_TRUE(model.status().claim) << split;
  }

  // Claimed on the service's side: the next registration says so.
  ASSERT_NO_FATAL_FAILURE(bind_first_device());
  const Read bound = run_agent({"-once", "-claim"}, false, 0);
  EXPECT_EQ(bound.heard, (std::vector<Heard>{Heard::bound, Heard::silent_ports}));
  EXPECT_EQ(bound.status.claimed, true);
  EXPECT_EQ(bound.status.device, s.device);
  EXPECT_FALSE(bound.status.claim.has_value());
  EXPECT_EQ(state_name(bound.status.state), "needs_attention") << summary(bound.status);
}

TEST_F(LauncherReadsTheAgent, ItsEndWhenTheServiceForgotTheDevice) {
  ASSERT_EQ(run_agent({"-once"}, std::nullopt, 0).heard, (std::vector<Heard>{Heard::claim_code, Heard::silent_ports}));
  // The service starts over, at a new port that agent.json is told of: it
  // knows no device and no token.
  const std::string old_server = server();
  ASSERT_NO_FATAL_FAILURE(start_service());
  std::string config = read_file(config_.file("agent.json"));
  const auto at = config.find(old_server);
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at, old_server.size(), server());
  write_file(config_.file("agent.json"), config);
  const Read forgotten = run_agent({"-claim=false"}, true, 1);
  EXPECT_EQ(forgotten.heard, std::vector<Heard>{Heard::token_rejected});
  EXPECT_NE(forgotten.status.last_error.find("Agent token"), std::string::npos) << forgotten.status.last_error;
}

}  // namespace
}  // namespace tallowmere::launcher
