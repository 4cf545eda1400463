// The launcher's supervision as tables: events and the passing of time in,
// the actions out, and what the status then says about the claim.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/status_view.hpp"
#include "launcher/supervision.hpp"
#include "support/manual_clock.hpp"

namespace tallowmere::launcher {
namespace {

using namespace std::chrono_literals;

// Both the manual clock's wall time and the stamps printed into agent output start from this
// instant, so results don't depend on when the test runs.
constexpr std::int64_t kStart = 1765890000;  // 2025-12-16 13:00:00 UTC
// In seconds, so 15 minutes. Rows that advance by exactly this amount land on the printed expiry
// itself, which pins that a code counts as expired at that second and not one later.
constexpr std::int64_t kCodeLife = 900;

// A registration's output, as the agent prints it, with a code that
// expires `life` seconds after `now`.
std::string claim_block(const std::string& code, std::int64_t now, std::int64_t life = kCodeLife) {
  // The stamp is local time, as is the expiry below, so both follow the time zone of the machine
  // that runs the test. The blank lines of the block carry it too.
  const std::string stamp = local_clock_time(now) + "  ";
  return stamp + "Registered device tm-0123 (id=7)\n" + stamp + "\n" + stamp + "  Claim code: " + code + "\n" +
         stamp + "  Open:       https://pi.example/app\n" + stamp +
         "  Expires:    " + local_date_time(now + life) + "\n" + stamp + "\n";
}
// The other answer a registration can give. It has no code and no expiry, and the rows that feed
// it end with `claimed` true.
std::string bound_block(std::int64_t now) {
  const std::string stamp = local_clock_time(now) + "  ";
  return stamp + "Registered device tm-0123 (id=7)\n" + stamp + "Device is already bound to a Pi account.\n";
}
// The shorthand heartbeat reports 10/10 ports, so it never asks for a look at them. Tests that
// need another count, or a line without its newline, spell the text out.
std::string heartbeat_line(std::int64_t now) {
  return local_clock_time(now) + "  heartbeat ok · node=true docker=true ports=10/10 lag=0\n";
}
// Unlike the other samples this line has no time stamp in front. In the rows it brings only
// "publish" and "remember"; the new registration follows when the agent exits.
const std::string kRejected =
    "Tallowmere Agent: Agent token 已被服务端拒绝；请删除 C:\\Users\\o\\AppData\\Roaming\\Tallowmere\\agent.json "
    "后重新注册\n";

// One thing that happens, and the actions it must bring ("start -claim (first)").
struct Step {
  enum Kind {
    begin,
    started,
    start_failed,
    output,
    exited,
    console_started,
    console_ended,
    config,
    check,
    new_code,
    quit,
    // A zero is allowed and still calls timer(): one row uses it to show that the timer does
    // nothing more once the agent's output has already brought the expiry to light.
    advance,  // `seconds` pass, then timer()
    // Nothing is called on the policy, so the expected list must be empty. The next step then
    // meets a clock that has moved on without timer() having run.
    pass,     // `seconds` pass, and the timer is late
  } kind;
  std::vector<std::string> expected;
  // "short code" is a further shorthand, for a code that lives 30 seconds. Text that matches no
  // shorthand goes to output() unchanged.
  std::string text;  // output bytes, the config's device, or "code" / "bound" / "heartbeat" / "rejected"
  std::int64_t seconds;
  // Read by `check` and `new_code` alone. The number comes back in "answer 7"; a request from the
  // tray gets no such answer in these rows, and at most a "show claim".
  std::uint64_t requester;
  // The trailing defaults let a row give just a kind and its actions, as in {S::started, {}}. The
  // constructor is not explicit, which is what allows those braces inside the table.
  Step(Kind k, std::vector<std::string> e, std::string t = "", std::int64_t s = 0, std::uint64_t r = kFromTray)
      : kind(k), expected(std::move(e)), text(std::move(t)), seconds(s), requester(r) {}
};

struct Case {
  const char* name;
  // Three states: true and false are a remembered answer, nullopt means nothing is known. In the
  // rows both false and nullopt make the first start register, while true starts with
  // -claim=false.
  std::optional<bool> recorded;  // what is known from before
  std::vector<Step> steps;
  // An empty value is checked here like any other: it demands that the claim is still unknown. The
  // two fields below differ, since there an empty value means the row makes no check.
  std::optional<bool> claimed;  // at the end
  std::optional<State> state;
  std::optional<ClaimNote> note;
};

// Plays the launcher's event loop for one Supervision: it turns a Step into a single call on the
// policy and hands back the actions as text. It carries none of them out, so a row itself must
// supply what an action would lead to, such as `exited` after "stop".
class Driver {
 public:
  // The policy starts with device tm-0123, the identity that later `config` steps are measured
  // against. A 60s interval puts the silence limit at 120s, and a 10s first back-off gives waits
  // of 10s, 20s and 40s.
  explicit Driver(std::optional<bool> recorded)
      : clock_(WallTime(std::chrono::seconds(kStart))),
        policy_(clock_, PolicySettings{.interval = 60s, .first_backoff = 10s}, {"tm-0123", recorded}) {}

  std::vector<std::string> step(const Step& s) {
    // Taken before the switch moves the clock. Sample output is therefore stamped with the time
    // reached by the steps before it.
    const std::int64_t now = unix_seconds(clock_.wall_now());
    std::string bytes = s.text;
    // The counter makes a second registration print CODE2 after CODE1, so a replacement is a
    // different code and not a repeat of the old one. "short code" shares the same counter.
    if (s.text == "code") bytes = claim_block("CODE" + std::to_string(++codes_), now);
    if (s.text == "short code") bytes = claim_block("CODE" + std::to_string(++codes_), now, 30);
    if (s.text == "bound") bytes = bound_block(now);
    if (s.text == "heartbeat") bytes = heartbeat_line(now);
    if (s.text == "rejected") bytes = kRejected;
    Supervision::Actions actions;
    switch (s.kind) {
      case Step::begin:
        actions = policy_.begin();
        break;
      case Step::started:
        actions = policy_.agent_started();
        break;
      case Step::start_failed:
        // The reason passed here, like the exit status below, appears in no expected action; the
        // rows check only the wait that follows.
        actions = policy_.start_failed("fork/exec agent: not found");
        break;
      case Step::output:
        actions = policy_.output(bytes);
        break;
      case Step::exited:
        actions = policy_.agent_exited("exit status 1");
        break;
      case Step::console_started:
        actions = policy_.console_agent_started();
        break;
      case Step::console_ended:
        actions = policy_.console_agent_ended();
        break;
      case Step::config:
        // Uses the step's text directly as the device. "tm-0123" equals the identity given at
        // construction and brings nothing, while "tm-9999" stops the agent and drops the claim.
        actions = policy_.config_changed(s.text);
        break;
      case Step::check:
        actions = policy_.request({Request::Kind::check_claim, s.requester});
        break;
      case Step::new_code:
        actions = policy_.request({Request::Kind::new_claim_code, s.requester});
        break;
      case Step::quit:
        actions = policy_.quit();
        break;
      case Step::advance:
        // The clock must move before timer() is called, since the policy reads its time from this
        // clock. The other order would find nothing due.
        clock_.advance(std::chrono::seconds(s.seconds));
        actions = policy_.timer();
        break;
      case Step::pass:
        clock_.advance(std::chrono::seconds(s.seconds));
        break;
    }
    std::vector<std::string> described;
    // describe() gives short text such as "wait 10s", so a failed comparison prints readable
    // lists.
    for (const Action& action : actions) described.push_back(describe(action));
    return described;
  }

  const Supervision& policy() const { return policy_; }
  // For calls that have no Step kind: ports_seen(), log_behind() and checks_done().
  Supervision& policy_mut() { return policy_; }
  SteadyTime now() const { return clock_.now(); }

 private:
  // Must stay declared before policy_. Members are initialised in declaration order, and policy_
  // is constructed with this clock.
  testkit::ManualClock clock_;
  Supervision policy_;
  int codes_ = 0;
};

using S = Step;
using V = std::vector<std::string>;

Step output(std::string what, V expected) { return {S::output, std::move(expected), std::move(what)}; }
Step advance(std::int64_t seconds, V expected) { return {S::advance, std::move(expected), "", seconds}; }
// The only helper that sets a requester; the kind chooses between a check and a new code.
Step ask(Step::Kind kind, std::uint64_t requester, V expected) { return {kind, std::move(expected), "", 0, requester}; }

// Rows follow the agent's life: a start, its output, an exit, then what comes next. For the
// back-off, an exit gives "wait 10s" and advance(10) starts again; an exit one second later gives
// "wait 20s", so advance(19) brings nothing and one more second starts it; a failed start then
// gives "wait 40s". A rejected token is tried again with "wait 0s", and if that run fails too the
// wait is the ordinary first 10s.
TEST(LauncherSupervision, DecidesWhenToStartStopPauseAndRegister) {
  // In the row with two expiries, the first code runs out at 900s and is replaced. The short one
  // runs out 30s after its registration and brings only "publish". The further 80s make 110s since
  // the last heartbeat, still under the 120s of silence that would count as unreachable, so
  // nothing is expected. In the row about a stop's grace, 4s bring nothing, the fifth brings
  // "kill", and another 5s do not repeat it.
  const std::vector<Case> cases = {
      {"a PC not known claimed registers at the launcher's first start",
       std::nullopt,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish", "remember"}),
        output("heartbeat", {"publish"})},
       false,
       State::waiting_for_claim,
       ClaimNote::none},
      {"a PC known claimed starts without registering and turns healthy",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        output("heartbeat", {"publish"})},
       true,
       State::healthy,
       std::nullopt},
      {"a check on request: the running agent stops, one run registers, the answer goes to the asker",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        ask(S::check, 7, {"stop"}),
        // A second request meanwhile waits for the same answer.
        ask(S::check, 8, {}),
        {S::exited, {"start -claim (check claim)"}},
        {S::started, {"publish"}},
        output("bound", {"publish", "remember", "answer 7", "answer 8"}),
        output("heartbeat", {"publish"})},
       true,
       State::healthy,
       std::nullopt},
      {"a check from the tray that finds the PC unclaimed shows the fresh code and says so",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        ask(S::check, kFromTray, {"stop"}),
        {S::exited, {"start -claim (check claim)"}},
        {S::started, {"publish"}},
        output("code", {"publish", "show claim"})},
       false,
       State::waiting_for_claim,
       ClaimNote::not_taken_yet},
      {"an expired code is replaced once by a registration; the replacement's own expiry waits for the owner",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        output("heartbeat", {"publish"}),
        advance(kCodeLife, {"stop", "publish"}),
        {S::exited, {"start -claim (code expired)"}},
        {S::started, {"publish"}},
        output("short code", {"publish"}),
        output("heartbeat", {"publish"}),
        advance(30, {"publish"}),
        advance(80, {})},
       false,
       State::waiting_for_claim,
       std::nullopt},
      {"an expiry that the agent's output meets before the timer does still replaces the code",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        {S::pass, {}, "", kCodeLife},
        output("heartbeat", {"stop", "publish"}),
        advance(0, {}),
        {S::exited, {"start -claim (code expired)"}},
        {S::started, {"publish"}},
        output("code", {"publish"})},
       false,
       State::waiting_for_claim,
       ClaimNote::none},
      {"an expiry whose registration finds the PC claimed brings that news",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        advance(kCodeLife, {"stop", "publish"}),
        {S::exited, {"start -claim (code expired)"}},
        {S::started, {"publish"}},
        output("bound", {"publish", "remember"})},
       true,
       State::bound,
       std::nullopt},
      {"a console agent during a back-off pauses; its end registers an unclaimed PC",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        {S::exited, {"wait 10s", "publish"}},
        {S::console_started, {"pause", "publish"}},
        advance(30, {}),
        {S::console_ended, {"start -claim (resume)"}},
        {S::started, {"publish"}}},
       false,
       State::starting,
       std::nullopt},
      {"the end of a console agent on a claimed PC registers nothing",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        {S::console_started, {"stop"}},
        {S::exited, {"pause", "publish"}},
        {S::console_ended, {"start -claim=false (resume)"}},
        {S::started, {"publish"}}},
       true,
       State::starting,
       std::nullopt},
      {"a console agent whose answer to a start is its own run: the registration waits for its end",
       std::nullopt,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::console_started, {"pause", "publish"}},
        {S::console_ended, {"start -claim (first)"}},
        {S::started, {"publish"}}},
       std::nullopt,
       State::starting,
       std::nullopt},
      {"a new code asked for during a run replaces the old one, which is not offered meanwhile",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        ask(S::new_code, kFromTray, {"stop"}),
        {S::exited, {"start -claim (new claim code)"}},
        {S::started, {"publish"}},
        output("code", {"publish"})},
       false,
       State::waiting_for_claim,
       ClaimNote::none},
      {"fast exits back off, doubling; the registration a run failed to make is made by the next",
       std::nullopt,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        {S::exited, {"wait 10s", "publish"}},
        advance(10, {"start -claim (first)"}),
        {S::started, {"publish"}},
        advance(1, {}),
        {S::exited, {"wait 20s", "publish"}},
        advance(19, {}),
        advance(1, {"start -claim (first)"}),
        {S::start_failed, {"wait 40s", "publish"}}},
       std::nullopt,
       State::restarting,
       std::nullopt},
      {"the session's end in the middle of a line: the line still counts, then the launcher ends",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        output("13:00:00  heartbeat ok · node=true docker=true ports=10/10 lag=0", {}),
        {S::quit, {"stop"}},
        {S::exited, {"publish", "finish"}}},
       true,
       State::healthy,
       std::nullopt},
      {"a stop that is not honoured within its grace is ended",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        {S::quit, {"stop"}},
        advance(4, {}),
        advance(1, {"kill"}),
        advance(5, {}),
        {S::exited, {"finish"}}},
       true,
       State::starting,
       std::nullopt},
      {"a rejected token: one registration at once, which says the service forgot the PC",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        output("rejected", {"publish", "remember"}),
        {S::exited, {"wait 0s", "start -claim (token rejected)", "publish"}},
        {S::started, {"publish"}},
        output("code", {"publish"})},
       false,
       State::waiting_for_claim,
       ClaimNote::forgotten},
      {"a rejected token whose registration fails too backs off",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        output("rejected", {"publish", "remember"}),
        {S::exited, {"wait 0s", "start -claim (token rejected)", "publish"}},
        {S::started, {"publish"}},
        {S::exited, {"wait 10s", "publish"}},
        advance(10, {"start -claim (token rejected)"})},
       false,
       State::restarting,
       std::nullopt},
      {"agent.json with a new identity: not known claimed any more, and registered",
       true,
       {{S::begin, {"start -claim=false (first)", "publish"}},
        {S::started, {}},
        {S::config, {}, "tm-0123"},
        {S::config, {"stop", "publish", "remember"}, "tm-9999"},
        {S::exited, {"start -claim (config changed)"}},
        {S::started, {}},
        // The registration rewrites agent.json before it answers: that is its own.
        {S::config, {}, "tm-0123"},
        output("bound", {"publish", "remember"})},
       true,
       State::bound,
       std::nullopt},
      {"a request while a console agent runs is answered at once: nothing can register",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::console_started, {"pause", "publish"}},
        ask(S::check, 3, {"answer 3"}),
        ask(S::check, kFromTray, {})},
       false,
       State::paused,
       std::nullopt},
      {"a registration that ends without an answer answers the asker with what is known",
       false,
       {{S::begin, {"start -claim (first)", "publish"}},
        {S::started, {}},
        output("code", {"publish"}),
        ask(S::check, 5, {"stop"}),
        {S::exited, {"start -claim (check claim)"}},
        {S::started, {"publish"}},
        {S::exited, {"wait 10s", "publish", "answer 5"}}},
       false,
       State::restarting,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver for each row, so clock, policy state and code numbers start over and the rows
    // can be reordered freely.
    Driver driver(c.recorded);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // A mismatch is reported and the row goes on, with later steps acting on whatever state the
      // policy reached. The first failing step index is the one to look at.
      EXPECT_EQ(driver.step(c.steps[i]), c.steps[i].expected) << "step " << i;
    }
    const Status& status = driver.policy().status();
    EXPECT_EQ(status.claimed, c.claimed);
    // Compared by name so that a failure prints words, with the summary beside them.
    if (c.state) {
      EXPECT_EQ(state_name(status.state), state_name(*c.state)) << summary(status);
    }
    if (c.note) {
      // Must be an ASSERT, because the next line dereferences the claim. On failure it leaves the
      // whole test, so later rows do not run.
      ASSERT_TRUE(status.claim.has_value());
      EXPECT_EQ(claim_note_name(status.claim->note), claim_note_name(*c.note));
    }
  }
}

// A heartbeat that counts ports not listening asks for a look at which; the
// look's answer names them.
TEST(LauncherSupervision, LooksWhichPortsDoNotListen) {
  Driver driver(true);
  // The list inside the Step is left empty because step() never reads it; the comparison is with
  // the value on the right.
  EXPECT_EQ(driver.step({S::begin, {}}), (std::vector<std::string>{"start -claim=false (first)", "publish"}));
  EXPECT_EQ(driver.step({S::started, {}}), std::vector<std::string>{});
  EXPECT_EQ(driver.step({S::output, {}, "13:00:00  heartbeat ok · node=true docker=true ports=10/10 lag=0\n"}),
            std::vector<std::string>{"publish"});
  // Two ports fewer than in the line before. The count alone is published first, and the look is
  // asked for as a separate action because a heartbeat does not say which ports are missing.
  EXPECT_EQ(driver.step({S::output, {}, "13:01:00  heartbeat ok · node=true docker=true ports=8/10 lag=0\n"}),
            (std::vector<std::string>{"publish", "look at ports"}));
  // 0x024 has bits 2 and 5 set, which come out below as ports 31402 and 31405: two ports, as 8/10
  // said.
  const Supervision::Actions seen = driver.policy_mut().ports_seen(0x024);
  // Stops here on an empty list, on which front() would be undefined.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(describe(seen.front()), "publish");
  EXPECT_EQ(driver.policy().status().attention, std::vector<std::string>{"31402, 31405 not listening"});
}

// next_wake() is the earliest of what time alone brings; a loop that waits
// for it never polls.
TEST(LauncherSupervision, WakesAtTheEarliestThingTimeBrings) {
  Driver driver(true);
  // next_wake() gives a point in time; subtracting the manual clock's now() turns it into a wait
  // that can be compared with a plain duration. Empty means that time alone will bring nothing.
  const auto wake_in = [&driver]() -> std::optional<Duration> {
    const auto wake = driver.policy().next_wake();
    if (!wake) return std::nullopt;
    return *wake - driver.now();
  };
  EXPECT_EQ(wake_in(), std::nullopt) << "nothing before the first event";
  driver.step({S::begin, {}});
  driver.step({S::started, {}});
  // Twice the driver's 60s interval, counted here from the start, as no output has arrived yet.
  EXPECT_EQ(wake_in(), Duration(120s)) << "silent for two intervals: unreachable";
  driver.step({S::exited, {}});
  EXPECT_EQ(wake_in(), Duration(10s)) << "the back-off's end";
  // Ends the back-off, so the timer starts the agent again and the silence limit returns as the
  // next thing due.
  driver.step(advance(10, {}));
  driver.step({S::started, {}});
  // Adds a 1s retry beside the running agent's 120s limit. The nearer of the two must win.
  driver.policy_mut().log_behind();
  EXPECT_EQ(wake_in(), Duration(1s)) << "the log's retry";
  EXPECT_EQ(driver.step(advance(1, {})), V{"retry log"});
  driver.step({S::quit, {}});
  // The retry was used up by the step before and no longer counts. Of what remains, the 5s grace
  // is nearer than the silence limit, which still has 119s to run.
  EXPECT_EQ(wake_in(), Duration(5s)) << "the stop's grace";
}

TEST(LauncherSupervision, AgentArgumentsCarryTheMachineServerOnlyWhenAgentJsonHasNone) {
  struct Row {
    const char* name;
    bool claim;
    std::optional<Duration> interval;
    // The server from agent.json, which takes precedence over `machine`.
    std::string stored;
    std::string machine;
    std::vector<std::string> expected;
  };
  // The interval is joined to its flag with "=", while the server follows "-server" as an argument
  // of its own. When agent.json has a server, neither address is passed, as the last row shows.
  const std::vector<Row> rows = {
      {"plain", false, std::nullopt, "", "", {"-claim=false"}},
      {"registering, test interval", true, 20s, "", "", {"-claim", "-interval=20s"}},
      {"machine server for a fresh PC", true, std::nullopt, "", "https://svc.example/api/v1",
       {"-claim", "-server", "https://svc.example/api/v1"}},
      {"agent.json's server wins", false, std::nullopt, "https://own.example/api/v1", "https://svc.example/api/v1",
       {"-claim=false"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(agent_arguments(row.claim, row.interval, row.stored, row.machine), row.expected) << row.name;
  }
}

// A round of the node checks is shown at once: published, and no agent
// started, stopped or registered for it.
TEST(LauncherSupervision, ChecksDonePublishesTheirLastingProblems) {
  Driver driver(true);
  driver.step({S::begin, {}});
  driver.step({S::started, {}});
  driver.step(output("heartbeat", {}));
  // The later checks compare against this healthy state, so the test ends here if the heartbeat
  // did not bring it about.
  ASSERT_EQ(driver.policy().status().state, State::healthy);
  const Check sleep{.id = "sleep", .verdict = Verdict::problem, .summary = "s", .fix = "f"};
  const auto described = [](const Supervision::Actions& actions) {
    V out;
    for (const Action& action : actions) out.push_back(describe(action));
    return out;
  };
  // A problem verdict alone moves the state from healthy to needs_attention; no agent output comes
  // in between.
  EXPECT_EQ(described(driver.policy_mut().checks_done({sleep})), V{"publish"});
  EXPECT_EQ(driver.policy().status().state, State::needs_attention);
  // The same round again brings no action, so repeated checks with equal results cause no repeated
  // publishing.
  EXPECT_EQ(described(driver.policy_mut().checks_done({sleep})), V{}) << "nothing new to show";
  // A round replaces the one before it instead of adding to it. An empty list therefore clears the
  // problem, and the state returns to healthy without a new heartbeat.
  EXPECT_EQ(described(driver.policy_mut().checks_done({})), V{"publish"});
  EXPECT_EQ(driver.policy().status().state, State::healthy);
}

}  // namespace
}  // namespace tallowmere::launcher
