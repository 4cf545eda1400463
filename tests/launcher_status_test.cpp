// The launcher's status: the agent's output lines and the launcher's events
// in, the state and how it shows out (icon colour, tooltip, menu,
// notifications, status.json and --status).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/status.hpp"
#include "launcher/status_file.hpp"
#include "launcher/status_view.hpp"
#include "support/scratch.hpp"

namespace tallowmere::launcher {
namespace {

using namespace std::chrono_literals;

// The base of every time in these tests. The agent lines built for the model carry stamps that
// count from it, so a line at offset 5 reads 13:00:05, and an expiry of 13:15:00 is kStart + 900.
// Moving it means rewriting those texts and the expected local times.
constexpr std::int64_t kStart = 1765890000;  // 2025-12-16 13:00:00 UTC
// The heartbeat interval given to each model. The deadlines in the cases follow from it: two
// intervals are 120 s, so an agent started at 0 without a heartbeat turns unreachable at 120, and
// one last heard at 5 does so at 125.
constexpr Duration kInterval = 60s;

// Turns an offset from kStart into the clock type the model takes. Expected values are compared as
// plain seconds, kStart + offset, so both sides of a check use the same scale.
WallTime at(std::int64_t offset) { return WallTime(std::chrono::seconds(kStart + offset)); }

// One thing that happens to the model, `offset` seconds after kStart.
struct Step {
  // Each kind names one call on StatusModel, made by run(). A plain start and a claim_start differ
  // only in the flag given to agent_started(): with true the agent registers anew, and a claim
  // code from before is dropped.
  enum Kind { start, claim_start, line, ended, pause, tick, known_claimed, checks } kind;
  std::int64_t offset;
  std::string text;  // the line, the reason the agent ended, or the lasting problems' ids ("sleep wsl")
};

// A lasting problem of the node checks, by its id.
Check problem(std::string id) {
  // The id is copied, not moved, into the first field because the summary and the fix are built
  // from it afterwards. These made-up texts differ from the launcher's own words for a problem, so
  // a test can tell which of the two is shown.
  return {.id = id, .verdict = Verdict::problem, .summary = "summary of " + id, .fix = "fix of " + id};
}

// Splits at single blanks: for "sleep wsl" the first turn takes "sleep" and drops six characters,
// the second finds no blank, takes "wsl" and empties the view. An empty string gives no problems,
// which is how a step says that the checks found nothing. Two blanks in a row would give a problem
// with an empty id.
std::vector<Check> problems(std::string_view ids) {
  std::vector<Check> out;
  while (!ids.empty()) {
    const auto blank = ids.find(' ');
    out.push_back(problem(std::string(ids.substr(0, blank))));
    ids.remove_prefix(blank == std::string_view::npos ? ids.size() : blank + 1);
  }
  return out;
}

// Short forms for the two commonest steps. The offset is when the launcher receives the line; the
// stamp inside the text is separate and need not agree with it.
Step line(std::int64_t offset, std::string text) { return {Step::line, offset, std::move(text)}; }
Step tick(std::int64_t offset) { return {Step::tick, offset, ""}; }

// Plays the steps in order on a new model that begins at kStart and returns it for inspection.
// Time moves only through the offsets, so a deadline that should pass without any other event
// needs a tick step, and the offsets have to be given in rising order by the caller.
StatusModel run(const std::vector<Step>& steps) {
  StatusModel model(kInterval, at(0));
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::start:
        model.agent_started(at(step.offset), false);
        break;
      case Step::claim_start:
        model.agent_started(at(step.offset), true);
        break;
      case Step::line:
        model.output_line(at(step.offset), step.text);
        break;
      case Step::ended:
        // The restart is planned ten seconds after the end, whatever the reason. A case that ends
        // the agent at offset 2 therefore expects restart_at at kStart + 12.
        model.agent_ended(at(step.offset), step.text, at(step.offset + 10));
        break;
      case Step::pause:
        model.paused(at(step.offset));
        break;
      case Step::tick:
        model.tick(at(step.offset));
        break;
      case Step::known_claimed:
        model.set_claimed(at(step.offset), true);
        break;
      case Step::checks:
        // Each round of checks hands over the full list of lasting problems, so a later step with
        // an empty text clears what an earlier one reported.
        model.checks_done(at(step.offset), problems(step.text));
        break;
    }
  }
  return model;
}

// Has to stand above kClaimBlock, which copies it while being initialised: objects at namespace
// scope within one source file are initialised in the order they are defined.
const Step kStarted{Step::start, 0, ""};
// The agent's registration with a claim code, as it prints it (UTC).
const std::vector<Step> kClaimBlock = {
    kStarted,
    line(1, "13:00:01  Registered device tm-0123 (id=7)"),
    line(1, "13:00:01  "),
    line(1, "13:00:01    Claim code: AB12CD34"),
    line(1, "13:00:01    Open:       https://pi.example/app"),
    line(1, "13:00:01    Expires:    2025-12-16 13:15:00"),
    line(1, "13:00:01  "),
};

// Takes the first list by value, so appending to it leaves a shared constant such as kClaimBlock
// unchanged for the next case.
std::vector<Step> with(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The same, on a PC known claimed from an earlier registration.
std::vector<Step> claimed(std::vector<Step> steps) {
  // The knowledge goes in at the front, before the agent starts, as when it was recorded in an
  // earlier run. Without it a heartbeat alone leads to waiting_for_claim, so the cases that expect
  // healthy or needs_attention from a heartbeat are wrapped in this.
  steps.insert(steps.begin(), Step{Step::known_claimed, 0, ""});
  return steps;
}

// Fixture for the tests whose results contain local times. GoogleTest builds a new fixture object
// for each test, so the zone guard is set up and released around each one. With any other offset
// than zero, kStart + 900 would not show as 13:15:00.
class LauncherStatus : public ::testing::Test {
 protected:
  testing::ZoneGuard zone_{"UTC0"};
};

// Each case feeds a history to a new model and compares the resulting state and the moment it
// began, then looks at the details that matter there. The since value is checked as well because
// several cases reach the right state by a route that could easily move it, such as a second
// heartbeat.
TEST_F(LauncherStatus, LinesAndEventsMakeTheState) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    State state;
    // Seconds after kStart at which the state began, not when it was last confirmed. A timeout
    // counts from its deadline: a tick as late as 100000 still gives 120 for an agent that never
    // sent a heartbeat.
    std::int64_t since;
    // The default does nothing, so a case may leave it out, and the loop can call it without
    // testing for an empty function, which would throw.
    std::function<void(const Status&)> check = [](const Status&) {};
  };
  // Sent at several offsets although its stamp stays 13:00:05. At 880 it must count as received
  // then: measured from its stamp, two intervals would be over at 125 and the tick at 899 would
  // find the service unreachable instead of a code still waiting.
  const std::string ok_line = "13:00:05  heartbeat ok · node=true docker=true ports=10/10 lag=0";
  const Case cases[] = {
      {"a started agent", {kStarted}, State::starting, 0},
      {"a claim code", kClaimBlock, State::waiting_for_claim, 1,
       [](const Status& s) {
         // A failed ASSERT leaves only this lambda, which is enough to keep the following lines
         // from reading an empty optional. The loop then goes on with the next case.
         ASSERT_TRUE(s.claim);
         EXPECT_EQ(s.claim->code, "AB12CD34");
         EXPECT_EQ(s.claim->address, "https://pi.example/app");
         // The agent prints the expiry as 13:15:00 UTC, fifteen minutes after kStart, hence 900
         // seconds.
         EXPECT_EQ(s.claim->expires_at, kStart + 900);
         EXPECT_FALSE(s.claim->expired);
         EXPECT_EQ(s.device, "tm-0123");
       }},
      {"heartbeats do not hide a claim code", with(kClaimBlock, {line(5, ok_line)}), State::waiting_for_claim, 1},
      {"a claim code one second before its expiry", with(kClaimBlock, {line(880, ok_line), tick(899)}),
       State::waiting_for_claim, 1, [](const Status& s) { EXPECT_FALSE(s.claim->expired); }},
      {"past its expiry a PC that heartbeats still waits: nothing said it is claimed",
       with(kClaimBlock, {line(880, ok_line), tick(900)}), State::waiting_for_claim, 1,
       [](const Status& s) {
         // At exactly 900 the code counts as expired, while the case before, at 899, still has it
         // valid. The boundary second belongs to the expired side.
         EXPECT_TRUE(s.claim->expired);
         // A shown claim code proves that the PC is unclaimed, so the answer is a definite false.
         // An empty optional would not equal false here, which keeps this apart from the next
         // case, where no code was ever seen and nothing is known.
         EXPECT_EQ(s.claimed, false);
       }},
      {"an agent that heartbeats while nothing is known of its claim is not healthy",
       {kStarted, line(5, ok_line)}, State::waiting_for_claim, 5,
       [](const Status& s) { EXPECT_EQ(s.claimed, std::nullopt); }},
      {"past its expiry with nothing else known",
       {kStarted, line(1, "13:00:01    Claim code: X"), line(1, "13:00:01    Expires:    2025-12-16 13:00:30"),
        tick(30)},
       State::waiting_for_claim,
       1,
       [](const Status& s) { EXPECT_TRUE(s.claim->expired); }},
      {"an expiry that is no time never expires",
       {kStarted, line(1, "13:00:01    Claim code: X"), line(1, "13:00:01    Expires:    soon"), tick(100000)},
       State::unreachable,
       120,
       [](const Status& s) {
         // Zero stands for an expiry that is not known. It must not be taken for a moment in 1970,
         // or the code would have expired at once; even the tick at 100000 leaves it valid. The
         // state is unreachable for another reason: no heartbeat came within two intervals.
         EXPECT_EQ(s.claim->expires_at, 0);
         EXPECT_FALSE(s.claim->expired);
       }},
      {"a restart keeps the claim code", with(kClaimBlock, {{Step::ended, 30, "exit status 1"}, {Step::start, 40, ""}}),
       State::waiting_for_claim, 40},
      {"a restart to register again drops it", with(kClaimBlock, {{Step::claim_start, 40, ""}}), State::starting, 40,
       [](const Status& s) { EXPECT_FALSE(s.claim); }},
      {"already bound",
       with(kClaimBlock, {line(50, "13:00:50  Registered device tm-0123 (id=7)"),
                          line(50, "13:00:50  Device is already bound to a Pi account.")}),
       State::bound, 50,
       [](const Status& s) {
         // The line about the existing binding settles the claim, so the old code has to go,
         // although its own expiry at 900 is still far off. No heartbeat has come yet, which is
         // why the state is bound rather than healthy.
         EXPECT_FALSE(s.claim);
         EXPECT_EQ(s.claimed, true);
       }},
      {"a heartbeat with everything fine",
       claimed({kStarted, line(3, "13:00:03  Tallowmere Agent 0.1.1"), line(3, "13:00:03  Device: tm-0123"),
                line(5, ok_line)}),
       State::healthy,
       5,
       [](const Status& s) {
         // The version and the device come from the agent's opening lines, before any heartbeat,
         // and stay in the status once the heartbeat arrives.
         EXPECT_EQ(s.agent_version, "0.1.1");
         EXPECT_EQ(s.device, "tm-0123");
         ASSERT_TRUE(s.heartbeat);
         // The time of a heartbeat is when its line was received, at offset 5. Later deadlines are
         // counted from this value.
         EXPECT_EQ(s.heartbeat->at, kStart + 5);
         EXPECT_EQ(s.heartbeat->ports_total, 10);
       }},
      {"Docker down",
       claimed({kStarted, line(5, "13:00:05  heartbeat ok · node=false docker=false ports=10/10 lag=0")}),
       State::needs_attention,
       5,
       [](const Status& s) { EXPECT_EQ(s.attention, std::vector<std::string>{"Docker is not running"}); }},
      {"the node down, ports closed, far behind",
       claimed({kStarted, line(5, "13:00:05  heartbeat ok · node=false docker=true ports=7/10 lag=101")}),
       State::needs_attention,
       5,
       [](const Status& s) {
         // The troubles are listed in a set order: node, ports, lag. Seven of ten ports leaves
         // three, and 101 ledgers is one past what is tolerated, as the next case shows with 100.
         // In the Docker case above, the node that is down too is not listed, since Docker
         // explains it.
         EXPECT_EQ(s.attention, (std::vector<std::string>{"the node is not running", "3 of 10 ports not listening",
                                                          "the node is 101 ledgers behind"}));
       }},
      {"a lag at the limit is fine",
       claimed({kStarted, line(5, "13:00:05  heartbeat ok · node=true docker=true ports=10/10 lag=100")}),
       State::healthy,
       5},
      {"no heartbeat yet, just under two intervals",
       {kStarted, line(1, "13:00:01  心跳失败（稍后重试）：connection refused"), tick(119)},
       State::starting,
       0},
      {"no heartbeat for two intervals",
       {kStarted, line(1, "13:00:01  心跳失败（稍后重试）：connection refused"), tick(120)},
       State::unreachable,
       120,
       [](const Status& s) {
         // Only the part after the full-width colon is kept, without the words that say what
         // failed. The time beside it is that of the line at offset 1, not of the tick that turned
         // the state at 120.
         EXPECT_EQ(s.last_error, "connection refused");
         EXPECT_EQ(s.last_error_at, kStart + 1);
       }},
      {"two intervals after the last heartbeat",
       claimed({kStarted, line(5, ok_line), line(65, "13:01:05  心跳失败：timeout"),
                line(70, "13:01:10  读取命令失败：503"), tick(124)}),
       State::healthy,
       5,
       [](const Status& s) { EXPECT_EQ(s.last_error, "503"); }},
      {"and past them",
       {kStarted, line(5, ok_line), line(65, "13:01:05  心跳失败：timeout"), tick(125)},
       State::unreachable,
       125},
      {"a heartbeat that goes through clears the last error",
       claimed({kStarted, line(5, ok_line), line(65, "13:01:05  心跳失败：timeout"),
                line(70, "13:01:10  读取命令失败：503"),
                line(125, "13:02:05  heartbeat ok · node=true docker=true ports=10/10 lag=0")}),
       State::healthy,
       5,
       [](const Status& s) {
         // A heartbeat clears the error text and its time together, so no time is left without a
         // text. It arrives at 125, the very second at which silence would have meant unreachable,
         // and the state keeps its beginning at 5 because the run of heartbeats was not broken.
         EXPECT_EQ(s.last_error, "");
         EXPECT_EQ(s.last_error_at, 0);
       }},
      {"a heartbeat brings it back",
       claimed({kStarted, line(5, ok_line), tick(125),
                line(130, "13:02:10  heartbeat ok · node=true docker=true ports=10/10 lag=0")}),
       State::healthy,
       130},
      {"the agent's fatal line and its end",
       {kStarted, line(1, "Tallowmere Agent: 读取配置失败：bad json"), {Step::ended, 2, "exit status 1"}},
       State::restarting,
       2,
       [](const Status& s) {
         // The fatal line carries the program's name instead of a time stamp and is still
         // understood: the error is what follows the name. The whole line is kept too, as
         // last_line, to explain an agent that ended right after its start.
         EXPECT_EQ(s.exit_text, "exit status 1");
         EXPECT_EQ(s.restart_at, kStart + 12);
         EXPECT_EQ(s.last_error, "读取配置失败：bad json");
         EXPECT_TRUE(s.ended_at_once);
         EXPECT_EQ(s.last_line, "Tallowmere Agent: 读取配置失败：bad json");
       }},
      {"an agent that ran a while did not end at once",
       claimed({kStarted, line(5, ok_line), {Step::ended, 10, "exit status 1"}}),
       State::restarting,
       10,
       [](const Status& s) {
         // Here a heartbeat came at 5 and the end at 10, so the run counts as a real one and its
         // last line is not kept. The next case goes further: an attempt that could not even start
         // is no run that ended at once, and it leaves the beginning of the restarting state at 2.
         EXPECT_FALSE(s.ended_at_once);
         EXPECT_EQ(s.last_line, "");
       }},
      {"a start that failed is no run that ended",
       {kStarted, {Step::ended, 2, "exit status 1"}, {Step::ended, 13, "CreateProcessW: file not found"}},
       State::restarting,
       2,
       [](const Status& s) { EXPECT_FALSE(s.ended_at_once); }},
      {"a new start forgets it",
       {kStarted, line(1, "13:00:01  x"), {Step::ended, 2, "exit status 1"}, {Step::start, 12, ""}},
       State::starting,
       12,
       [](const Status& s) {
         // What was remembered about the failed run belongs to that run. Kept beyond the new
         // start, it would describe an agent that is running again.
         EXPECT_FALSE(s.ended_at_once);
         EXPECT_EQ(s.last_line, "");
       }},
      {"a stopped agent is not unreachable",
       {kStarted, {Step::ended, 2, "exit status 1"}, tick(1000)},
       State::restarting,
       2},
      {"a console agent runs", {kStarted, line(5, ok_line), {Step::pause, 6, ""}, tick(1000)}, State::paused, 6},
      {"command lines",
       claimed({kStarted, line(5, ok_line), line(20, "13:00:20  命令 #3 recheck 完成"),
                line(21, "13:00:21  拒绝未验签命令 #4：bad")}),
       State::healthy,
       5,
       [](const Status& s) { EXPECT_EQ(s.last_command, "拒绝未验签命令 #4：bad"); }},
      {"a command for another device",
       claimed({kStarted, line(5, ok_line), line(20, "13:00:20  拒绝命令 #5：命令不属于本设备")}),
       State::healthy,
       5,
       [](const Status& s) { EXPECT_EQ(s.last_command, "拒绝命令 #5：命令不属于本设备"); }},
      // Hostile and odd lines.
      {"escaped control characters stay escaped",
       {kStarted, line(1, "13:00:01    Claim code: \\x1b[31mX"),
        line(1, "13:00:01    Open:       javascript:alert(1)"), line(1, "13:00:01    Expires:    soon")},
       State::waiting_for_claim,
       1,
       [](const Status& s) {
         // The doubled backslash puts the four characters \x1b into the text, as the agent escapes
         // them, and they pass through unchanged. In the next case the raw bytes arrive and are
         // escaped here; its literal is split before the B because a hex escape would otherwise
         // swallow that letter.
         EXPECT_EQ(s.claim->code, "\\x1b[31mX");
         // The model stores the address as printed, whatever its scheme. Whether it may be opened
         // is decided later, when the status is shown, by is_web_address().
         EXPECT_EQ(s.claim->address, "javascript:alert(1)");
       }},
      {"raw control characters are escaped",
       {kStarted,
        line(1,
             "13:00:01    Claim code: A\x07\x1b"
             "B"),
        line(1, "13:00:01    Expires:    soon")},
       State::waiting_for_claim,
       1,
       [](const Status& s) { EXPECT_EQ(s.claim->code, "A\\a\\x1bB"); }},
      {"a claim block without its last line shows no code",
       {kStarted, line(1, "13:00:01  Registered device tm-0123 (id=7)"), line(1, "13:00:01    Claim code: AB12CD34"),
        line(1, "13:00:01    Open:       https://pi.example/app")},
       State::starting,
       0,
       [](const Status& s) {
         // The line with the expiry completes a claim block. Until it comes neither the code nor
         // the knowledge that the PC is unclaimed is published, so a reader never gets a code with
         // half of its details.
         EXPECT_FALSE(s.claim);
         EXPECT_EQ(s.claimed, std::nullopt);
       }},
      {"nor does one cut by the agent's end and a new start",
       {kStarted, line(1, "13:00:01    Claim code: AB12CD34"), {Step::ended, 2, "exit status 1"}, {Step::start, 3, ""},
        line(4, "13:00:04    Expires:    2025-12-16 13:15:00")},
       State::starting,
       3,
       [](const Status& s) { EXPECT_FALSE(s.claim); }},
      {"an address before any claim code is ignored",
       {kStarted, line(1, "13:00:01    Open:       https://x/app")},
       State::starting,
       0,
       [](const Status& s) { EXPECT_FALSE(s.claim); }},
      {"a heartbeat line that does not read",
       {kStarted, line(5, "13:00:05  heartbeat ok · node=maybe docker=true ports=10/10 lag=0"),
        line(6, "13:00:06  heartbeat ok · node=true docker=true ports=10 lag=0"),
        line(7, "13:00:07  heartbeat ok · node=true docker=true ports=10/10 lag=0 extra=1")},
       State::starting,
       0,
       [](const Status& s) { EXPECT_FALSE(s.heartbeat); }},
      {"lines without the agent's time stamp",
       {kStarted, line(5, "heartbeat ok · node=true docker=true ports=10/10 lag=0"),
        line(5, "13:00:05 heartbeat ok · node=true docker=true ports=10/10 lag=0"),
        line(5, "1x:00:05  heartbeat ok · node=true docker=true ports=10/10 lag=0"), line(5, "  Claim code: NOSTAMP")},
       State::starting,
       0},
  };
  for (const Case& c : cases) {
    const StatusModel model = run(c.steps);
    // Refers into the model, which therefore has to live as long as the checks below use it.
    const Status& s = model.status();
    // Comparing the names rather than the enum values makes a failure print the two states in
    // words.
    EXPECT_EQ(state_name(s.state), state_name(c.state)) << c.what;
    EXPECT_EQ(s.since, kStart + c.since) << c.what;
    // The lambdas do not know which case they belong to; the trace adds its name to each failure
    // inside them. The two checks above it carry the name themselves.
    SCOPED_TRACE(c.what);
    c.check(s);
  }
}

// The launcher reads the agent's output in chunks that need not end where lines do. The same text
// in different chunks must give the same status, and a last line without a line feed must wait
// until the output ends.
TEST_F(LauncherStatus, OutputInAnyPieces) {
  // Holds one difficulty in each part: a CR before the first LF, a line whose claim text lies
  // beyond kLineLimit, and a final line without an LF. The text past the limit must not be read as
  // a line of its own or replace the code found before it.
  const std::string output = "13:00:01    Claim code: AB12CD34\r\n13:00:01    Open:       https://pi.example/app\n" +
                             std::string("13:00:01    Expires:    2025-12-16 13:15:00\n") +
                             std::string("13:00:02  ") + std::string(kLineLimit, 'x') +
                             "  Claim code: HIDDEN\n13:00:03  Device: tm-9";
  // Pieces of one byte separate the CR from its LF and break every marker; the last size delivers
  // everything in one call. Each value is spelled as std::size_t so that the list has a single
  // type, as the range needs.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, output.size()}) {
    StatusModel model(kInterval, at(0));
    model.agent_started(at(0), false);
    for (std::size_t i = 0; i < output.size(); i += piece)
      model.output(at(1), std::string_view(output).substr(i, piece));
    // The device line has been delivered in full but has no line feed, so more of it could still
    // come: acting now might store a device name cut short.
    EXPECT_EQ(model.status().device, "") << "an unfinished line waits; pieces of " << piece;
    // Tells the model that nothing more will come, which releases the waiting line. The time
    // passed is one second later than that of the output itself.
    model.output_ended(at(2));
    const Status& s = model.status();
    ASSERT_TRUE(s.claim) << piece;
    EXPECT_EQ(s.claim->code, "AB12CD34") << "a CR before the LF is no part of the line; pieces of " << piece;
    EXPECT_EQ(s.claim->address, "https://pi.example/app") << piece;
    EXPECT_EQ(s.device, "tm-9") << piece;
  }
}

// The claim block in two reads, split at every byte: the code shows only
// whole, so the one balloon it brings always has its page.
TEST_F(LauncherStatus, AClaimBlockSplitAnywhereShowsWhole) {
  const std::string block =
      "13:00:01  Registered device tm-0123 (id=7)\n13:00:01  \n13:00:01    Claim code: AB12CD34\n"
      "13:00:01    Open:       http://127.0.0.1:8787/app\n13:00:01    Expires:    2025-12-16 13:15:00\n13:00:01  \n";
  // The exact claim expected at every split, compared as a whole below. Fields not named here,
  // such as the expired flag and the note, keep their defaults and are compared too.
  const Claim whole{.code = "AB12CD34", .address = "http://127.0.0.1:8787/app", .expires_at = kStart + 900};
  // The upper bound is included, so the first and the last round have one empty piece: the block
  // then arrives in a single read beside a read of nothing.
  for (std::size_t split = 0; split <= block.size(); ++split) {
    StatusModel model(kInterval, at(0));
    model.agent_started(at(0), true);
    Notifier notifier;
    std::vector<Balloon> balloons;
    std::vector<Heard> heard;
    // Cutting a view gives pieces that point into block, which outlives them. Calling substr on
    // the string itself would make temporary strings, and the views in the loop would point at
    // text that may already be gone.
    const std::string_view whole_block = block;
    for (const std::string_view piece : {whole_block.substr(0, split), whole_block.substr(split)}) {
      // output() returns what it learned from this piece. The results of both reads are joined,
      // because the split decides in which of them the code completes.
      const std::vector<Heard> told = model.output(at(1), piece);
      heard.insert(heard.end(), told.begin(), told.end());
      const Status& s = model.status();
      // After the first read there may be no claim yet, which is fine. Once there is one it has to
      // be complete: a code shown before its address would bring a balloon that opens no page, and
      // the same code would not be announced again.
      if (s.claim) {
        EXPECT_EQ(*s.claim, whole) << "after the first " << split << " bytes";
      }
      // Asked after each read, as for a running launcher. The notifier remembers the code it has
      // told, so the second read must not bring a second balloon.
      if (auto balloon = notifier.after(s)) balloons.push_back(*balloon);
    }
    EXPECT_EQ(heard, std::vector<Heard>{Heard::claim_code}) << split;
    // Has to stop the test when the count is wrong, since front() on an empty vector is undefined.
    ASSERT_EQ(balloons.size(), 1u) << split;
    EXPECT_EQ(balloons.front().text, "Claim this PC: code AB12CD34 — click to open the page") << split;
    EXPECT_TRUE(balloons.front().opens_claim_page) << split;
  }
}

// The heartbeat counts the ports that do not listen; the launcher's own look
// names them when both agree.
TEST_F(LauncherStatus, PortsNotListeningAreNamedWhenTheLookAgrees) {
  // Bit n of the look stands for port 31400 + n. For example 0x024 has bits 2 and 5 set and names
  // 31402 and 31405; 0x00F has bits 0 to 3, a run that is joined into 31400-31403.
  const struct {
    const char* what;
    std::string heartbeat;
    std::optional<unsigned> seen;  // nothing: no look yet
    std::vector<std::string> attention;
  } cases[] = {
      {"not looked at yet", "ports=8/10", std::nullopt, {"2 of 10 ports not listening"}},
      {"two named", "ports=8/10", 0x024, {"31402, 31405 not listening"}},
      {"a run as a range", "ports=6/10", 0x00F, {"31400-31403 not listening"}},
      {"the look saw another number: counted", "ports=8/10", 0x004, {"2 of 10 ports not listening"}},
      {"the look saw one while all listened", "ports=10/10", 0x004, {}},
      {"another range than the node's", "ports=3/5", 0x003, {"2 of 5 ports not listening"}},
  };
  // The names are used only if the look has as many bits set as the heartbeat misses ports, out of
  // a total of ten. With 8/10 and 0x004, one bit stands against two closed ports, so only the
  // count is shown; with 3/5 the numbers agree, but the range is not the known one.
  for (const auto& c : cases) {
    StatusModel model(kInterval, at(0));
    // Without this the heartbeat would leave the PC waiting for its claim, and the state check
    // below could not tell healthy from needs_attention.
    model.set_claimed(at(0), true);
    model.agent_started(at(0), false);
    const std::vector<Heard> heard =
        model.output(at(5), "13:00:05  heartbeat ok · node=true docker=true " + c.heartbeat + " lag=0\n");
    // With ports closed, the one thing heard is the request for a look, and with 10/10 nothing is
    // heard. The look is thus made only when the heartbeat gives it something to name.
    EXPECT_EQ(heard.size(), c.attention.empty() ? 0u : 1u)
        << c.what << ": a heartbeat that misses ports asks for a look";
    // The look comes after the heartbeat it belongs to, as its answer. In the case without one the
    // count from the heartbeat stands alone.
    if (c.seen) model.ports_seen(at(5), *c.seen);
    const Status& s = model.status();
    EXPECT_EQ(s.attention, c.attention) << c.what;
    EXPECT_EQ(state_name(s.state), c.attention.empty() ? "healthy" : "needs_attention") << c.what;
    std::int64_t written = 0;
    // Writing and reading back must keep the result of the look as well, so that a reader of the
    // file names the same ports as the running launcher.
    const auto read = read_status_json(status_json(s, kStart + 5), written);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, s) << c.what << ": status.json keeps what was seen\n" << status_json(s, kStart + 5);
  }
  // Before any heartbeat a look has nothing to name.
  StatusModel model(kInterval, at(0));
  // Ten bits set would mean that all ports are closed, but without a heartbeat there is nothing to
  // compare them with. The look must not create a heartbeat that the agent never sent.
  model.ports_seen(at(1), 0x3FF);
  EXPECT_FALSE(model.status().heartbeat);
}

// next_change() tells when the state could change by time alone, so that a caller knows when the
// next tick is due. A deadline that is already past must not be given again, or such a caller
// would wake without end.
TEST_F(LauncherStatus, NextChangeIsTheEarliestDeadline) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Seconds after kStart; nothing means that no deadline lies ahead.
    std::optional<std::int64_t> next;
  };
  // The candidates are the end of two intervals without a heartbeat and the expiry of the code.
  // After a heartbeat at 50 the first is 170, well before the expiry at 900. The last two cases
  // pause the model to leave only the expiry, and try it on both sides of the latest second the
  // clock type can hold.
  const Case cases[] = {
      {"two intervals after the start", {kStarted}, 120},
      {"the claim code's expiry when sooner",
       {kStarted, line(1, "13:00:01    Claim code: X"), line(1, "13:00:01    Expires:    2025-12-16 13:01:00")},
       60},
      {"two intervals after the last heartbeat",
       with(kClaimBlock, {line(50, "13:00:50  heartbeat ok · node=true docker=true ports=10/10 lag=0")}), 170},
      {"nothing ahead once unreachable and the code expired", with(kClaimBlock, {tick(1000)}), std::nullopt},
      {"nothing while the agent is stopped", {kStarted, {Step::ended, 2, "exit status 1"}}, std::nullopt},
      {"nothing for a code valid past the clock's reach (2262), rather than a time in the past",
       {kStarted, line(1, "13:00:01    Claim code: X"), line(1, "13:00:01    Expires:    9999-12-31 23:59:59"),
        {Step::pause, 2, ""}},
       std::nullopt},
      {"a code valid until just within it",
       {kStarted, line(1, "13:00:01    Claim code: X"), line(1, "13:00:01    Expires:    2262-04-11 23:47:16"),
        {Step::pause, 2, ""}},
       std::chrono::floor<std::chrono::seconds>(WallTime::max().time_since_epoch()).count() - kStart},
  };
  for (const Case& c : cases) {
    const auto next = run(c.steps).next_change();
    // Nothing and a time need different checks: comparing through an empty optional would read a
    // value that is not there, so the second branch asserts first.
    if (!c.next) {
      EXPECT_FALSE(next) << c.what;
    } else {
      ASSERT_TRUE(next) << c.what;
      EXPECT_EQ(unix_seconds(*next), kStart + *c.next) << c.what;
    }
  }
}

// The address comes from the agent's output and is handed to the system to open, where another
// scheme could start a program. Accepted is http or https in any case, with a host, in plain ASCII
// without blanks, quotes or backslashes; everything else is refused.
TEST(LauncherStatusView, WebAddresses) {
  const struct {
    const char* address;
    bool web;
  } cases[] = {
      {"https://pi.example/app", true},
      {"http://127.0.0.1:8787/app", true},
      {"HTTPS://PI.EXAMPLE/APP", true},
      {"javascript:alert(1)", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"ms-settings:network", false},
      {"\\\\server\\share\\x.exe", false},
      {"https://", false},
      {"https:///path", false},
      {"http://a.example/\\x1b[31m", false},  // an escaped control character
      {"http://a.example/a b", false},
      {"http://a.example/\"&calc", false},
      {"https://a.example/ü", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_address(c.address), c.web) << c.address;
}

// The code is added as a query only if the address is a web page whose path ends in /app, has no
// query or fragment yet, and the code is unexpired and needs no URL escaping. In every other case
// the address comes back unchanged, so the page can still be opened and the code typed in.
TEST(LauncherStatusView, TheClaimPageAddressCarriesAPlainCode) {
  const struct {
    const char* what;
    Claim claim;
    std::string address;
  } cases[] = {
      {"the stand-in service's page", {.code = "AB12CD34", .address = "http://127.0.0.1:8787/app"},
       "http://127.0.0.1:8787/app?code=AB12CD34"},
      {"a page under a further path", {.code = "ab-12", .address = "https://pi.example/x/app"},
       "https://pi.example/x/app?code=ab-12"},
      {"an expired code", {.code = "AB12CD34", .address = "https://pi.example/app", .expired = true},
       "https://pi.example/app"},
      {"no code", {.code = "", .address = "https://pi.example/app"}, "https://pi.example/app"},
      {"a code a URL would read otherwise", {.code = "A&next=/evil", .address = "https://pi.example/app"},
       "https://pi.example/app"},
      {"an escaped control character", {.code = "A\\x1bB", .address = "https://pi.example/app"},
       "https://pi.example/app"},
      {"a page that is not /app", {.code = "AB12", .address = "https://pi.example/claim"}, "https://pi.example/claim"},
      {"a host named app", {.code = "AB12", .address = "http://app"}, "http://app"},
      {"a query of its own", {.code = "AB12", .address = "https://pi.example/?x=/app"}, "https://pi.example/?x=/app"},
      {"a fragment", {.code = "AB12", .address = "https://pi.example/#/app"}, "https://pi.example/#/app"},
      {"not a web address", {.code = "AB12", .address = "file:///C:/app"}, "file:///C:/app"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_page_address(c.claim), c.address) << c.what;
}

// Makes a status by hand, without a model, so that the view can be tested alone. Only the state
// and its beginning are set; what else the state needs, such as the heartbeat of a healthy one,
// the caller has to add.
Status status_in(State state) {
  Status s;
  s.state = state;
  s.since = kStart;
  return s;
}

// Everything shown is derived from the Status alone, so one table can check the colour, the
// tooltip and the menu of each state together and find where they disagree.
TEST_F(LauncherStatus, ShowsAsIconTooltipAndMenu) {
  Status claim = status_in(State::waiting_for_claim);
  claim.claim =
      Claim{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = kStart + 900, .expired = false};
  Status expired = claim;
  expired.claim->expired = true;
  Status other_scheme = claim;
  // Still a valid code, only with an address that must not be opened. The menu entry stays visible
  // but disabled, while copying the code remains possible.
  other_scheme.claim->address = "file:///C:/x.exe";
  Status healthy = status_in(State::healthy);
  healthy.claimed = true;
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  Status attention = healthy;
  attention.state = State::needs_attention;
  attention.attention = {"Docker is not running", "3 of 10 ports not listening"};
  Status unreachable = status_in(State::unreachable);
  unreachable.heartbeat = healthy.heartbeat;
  // The raw error names a request and a WinHTTP number. The tooltip is expected to put it into
  // words, that the service did not answer in time, and to leave out the address and the number.
  unreachable.last_error = "POST https://pi.example/api/v1/agent/heartbeat: timed out (WinHTTP error 12002)";
  Status restarting = status_in(State::restarting);
  restarting.exit_text = "exit status 1";
  restarting.restart_at = kStart + 20;
  // A long text that matches no known error. The tooltip then points to the details instead of
  // quoting it, so the length of an error cannot push out the rest.
  restarting.last_error = std::string(300, 'e');
  Status start_failed = restarting;
  // Now the long text is the reason the start failed, and with last_error cleared it is the only
  // explanation. It is quoted but cut: 53 characters stand before it, 66 of its own remain and the
  // ellipsis is one more, 120 in all.
  start_failed.exit_text = std::string(300, 'e');
  start_failed.last_error.clear();

  const struct {
    const char* what;
    Status status;
    IconColour colour;
    std::string tooltip;
    std::string claim_entry;  // "" when the menu has none
    bool claim_enabled;
    bool copy_enabled;
  } cases[] = {
      {"starting", status_in(State::starting), IconColour::starting, "Tallowmere Agent — Starting the agent", "",
       false, false},
      {"a fresh claim code", claim, IconColour::attention,
       "Tallowmere Agent — Waiting to be claimed: code AB12CD34, valid until 13:15:00",
       "Claim this PC (code AB12CD34)…", true, true},
      {"an expired claim code", expired, IconColour::attention,
       "Tallowmere Agent — Waiting to be claimed: choose \"Get a new claim code\"", "The claim code has expired",
       false, false},
      {"a claim address of another scheme", other_scheme, IconColour::attention,
       "Tallowmere Agent — Waiting to be claimed: code AB12CD34, valid until 13:15:00",
       "Claim this PC (code AB12CD34)…", false, true},
      {"healthy", healthy, IconColour::ok, "Tallowmere Agent — Healthy: node online, Docker up, 10/10 ports listening",
       "", false, false},
      {"needs attention", attention, IconColour::attention,
       "Tallowmere Agent — Node needs attention: Docker is not running; 3 of 10 ports not listening", "", false, false},
      {"unreachable", unreachable, IconColour::error,
       "Tallowmere Agent — Service unreachable since 13:00:00: The service did not answer in time; trying again", "",
       false, false},
      {"restarting, after an error of no known kind", restarting, IconColour::error,
       "Tallowmere Agent — Restarting the agent at 13:00:20 (exit status 1: The agent reported an error: see the "
       "details)",
       "", false, false},
      {"restarting, the long reason of a failed start cut", start_failed, IconColour::error,
       "Tallowmere Agent — Restarting the agent at 13:00:20 (" + std::string(66, 'e') + "…", "", false, false},
      {"paused", status_in(State::paused), IconColour::paused,
       "Tallowmere Agent — Paused while the agent runs in a console window", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icon_colour(c.status.state), c.colour) << c.what;
    EXPECT_EQ(tooltip(c.status), c.tooltip) << c.what;
    const std::vector<MenuItem> menu = menu_items(c.status);
    // The menu has at least its state line and Quit, and the checks on front() and back() need it
    // not to be empty.
    ASSERT_GE(menu.size(), 2u) << c.what;
    // The first entry only tells the state, so it is disabled: there is nothing to choose.
    EXPECT_EQ(menu.front(), (MenuItem{MenuCommand::state_line, state_line(c.status), false})) << c.what;
    // Gives the address of the entry within menu, or null if there is none, so one call answers
    // both whether an entry exists and what it says. The pointer holds only while menu is
    // unchanged.
    const auto find = [&menu](MenuCommand command) -> const MenuItem* {
      for (const MenuItem& item : menu) {
        if (item.command == command) return &item;
      }
      return nullptr;
    };
    const MenuItem* claim_entry = find(MenuCommand::open_claim_page);
    if (c.claim_entry.empty()) {
      EXPECT_EQ(claim_entry, nullptr) << c.what;
    } else {
      ASSERT_NE(claim_entry, nullptr) << c.what;
      EXPECT_EQ(claim_entry->text, c.claim_entry) << c.what;
      EXPECT_EQ(claim_entry->enabled, c.claim_enabled) << c.what;
    }
    // Copying needs a code that has not expired, but no address that can be opened. The case with
    // the file: address has this entry enabled while the one that opens the page is disabled.
    EXPECT_EQ(find(MenuCommand::copy_claim_code)->enabled, c.copy_enabled) << c.what;
    // A claimed PC has nothing to check; any other may have been claimed meanwhile.
    EXPECT_EQ(find(MenuCommand::check_claim) != nullptr, c.status.claimed != true) << c.what;
    // An expired code is of no use to the service, so it must not appear in any entry or in the
    // tooltip, where someone might type it in. The way on is the entry for a new code.
    if (c.status.claim && c.status.claim->expired) {
      for (const MenuItem& item : menu) {
        EXPECT_EQ(item.text.find(c.status.claim->code), std::string::npos) << c.what << ": an expired code offered";
      }
      EXPECT_EQ(tooltip(c.status).find(c.status.claim->code), std::string::npos) << c.what;
    }
    // These entries are present in every state, so a user can always reach the logs, the
    // diagnostics and the way out, even when the agent does not run.
    for (const MenuCommand always : {MenuCommand::new_claim_code, MenuCommand::open_log_folder,
                                     MenuCommand::save_diagnostics, MenuCommand::quit}) {
      const MenuItem* item = find(always);
      ASSERT_NE(item, nullptr) << c.what;
      // The condition reads: enabled, except for a new claim code while paused. A console agent is
      // running then, and the launcher does not register again beside it.
      EXPECT_EQ(item->enabled, always != MenuCommand::new_claim_code || c.status.state != State::paused) << c.what;
    }
    EXPECT_EQ(menu.back().text, "Quit") << c.what;
  }
}

// Below an hour the text is minutes and seconds, from an hour on hours are added: 3665 s gives
// 1:01:05. At 86400 s it changes to the date. The moment of expiry itself already counts as
// expired, and an unknown expiry of 0 gives no text at all.
TEST(LauncherStatusView, TimeLeft) {
  // This test does not use the fixture, so it sets the zone itself; the texts with a date depend
  // on it.
  const testing::ZoneGuard zone("UTC0");
  const struct {
    std::int64_t expires;
    std::int64_t now;
    const char* text;
  } cases[] = {
      {kStart + 900, kStart, "15:00 left"},
      {kStart + 65, kStart, "1:05 left"},
      {kStart + 1, kStart, "0:01 left"},
      {kStart + 3599, kStart, "59:59 left"},
      {kStart + 3600 + 65, kStart, "1:01:05 left"},
      {kStart + 86399, kStart, "23:59:59 left"},
      // From a day on, a count of minutes says little: the date does.
      {kStart + 86400, kStart, "valid until 2025-12-17 13:00:00"},
      {kStart + 94713305, kStart, "valid until 2028-12-16 18:15:05"},
      {kStart, kStart, "expired"},
      {kStart, kStart + 5, "expired"},
      {0, kStart, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(time_left(c.expires, c.now), c.text) << c.expires - c.now;
}

// A time of day alone would mislead for a code that lasts beyond today. Three hours on it is still
// the 16th and 16:00:00 is enough; twelve hours on it is 01:00 on the 17th, so the date is written
// out.
TEST_F(LauncherStatus, FarExpiriesShowTheirDate) {
  Status claim = status_in(State::waiting_for_claim);
  claim.claim = Claim{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = 0, .expired = false};
  const struct {
    // 94713305 s are 1096 whole days and 18905 s, which is 5 h 15 min 5 s. Added to 13:00:00 this
    // gives 18:15:05 on the same date three years later, one of them a leap year.
    std::int64_t expires;
    const char* summary;
    const char* detail;
  } cases[] = {
      {kStart + 900, "Waiting to be claimed: code AB12CD34, valid until 13:15:00",
       "Code expires: 2025-12-16 13:15:00 (in 15 min)"},
      {kStart + 3 * 3600, "Waiting to be claimed: code AB12CD34, valid until 16:00:00",
       "Code expires: 2025-12-16 16:00:00 (in 3 h)"},
      {kStart + 12 * 3600, "Waiting to be claimed: code AB12CD34, valid until 2025-12-17 01:00:00",
       "Code expires: 2025-12-17 01:00:00 (in 12 h)"},
      {kStart + 94713305, "Waiting to be claimed: code AB12CD34, valid until 2028-12-16 18:15:05",
       "Code expires: 2028-12-16 18:15:05 (in 1096 days)"},
  };
  for (const auto& c : cases) {
    // One status is reused and only its expiry changes, so each row differs from the others in
    // nothing else.
    claim.claim->expires_at = c.expires;
    EXPECT_EQ(summary(claim), c.summary) << c.expires - kStart;
    // The details are a list of lines whose other entries do not matter here, so the line is
    // looked for anywhere in it. The time left is counted from the kStart passed in, not from the
    // clock.
    EXPECT_THAT(details(claim, kStart), ::testing::Contains(c.detail)) << c.expires - kStart;
  }
}

// The claim window's note, its buttons and its QR code agree: an address
// too long for a QR code is still a page the button opens; an expired code
// is neither opened nor copied, and its way on is the new-code button, which
// Enter presses.
TEST_F(LauncherStatus, ClaimWindowAgreesWithItsButtons) {
  const Claim fresh{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = kStart + 900, .expired = false};
  Claim long_address = fresh;
  // The length only makes the case realistic: whether a QR code can hold the address is decided
  // outside claim_panel() and passed in as qr_fits.
  long_address.address = "https://pi.example/app?" + std::string(2400, 'q');
  Claim other_scheme = fresh;
  other_scheme.address = "ms-settings:network";
  Claim expired = fresh;
  expired.expired = true;
  Claim expired_other_scheme = other_scheme;
  expired_other_scheme.expired = true;
  // The service named no expiry, and the agent said the code expired.
  Claim expired_unknown_expiry = expired;
  // The expired flag has to count by itself. Judged by the time alone, an expiry of 0 would mean
  // unknown and the code would still be offered.
  expired_unknown_expiry.expires_at = 0;
  Claim no_expiry = fresh;
  no_expiry.expires_at = 0;
  const std::string too_long = "This address is too long for a QR code: open the page with the button below.";
  const std::string not_web = "This address is not a web page and is not opened from here.";
  const std::string gone = "The claim code has expired";
  using enum ClaimButton;
  // The panel's values are, in order: whether the QR code shows, the note in its place, whether
  // the page opens, whether the code can be copied, whether a new code is put forward, the button
  // Enter presses, and the time left. A wrong scheme outranks the length: with both, the note is
  // about the scheme.
  const struct {
    const char* what;
    Claim claim;
    bool qr_fits;
    ClaimPanel panel;
  } cases[] = {
      {"a page with its QR code", fresh, true, {true, "", true, true, false, open_page, "15:00 left"}},
      {"a page too long for a QR code", long_address, false, {false, too_long, true, true, false, open_page, "15:00 left"}},
      {"another scheme", other_scheme, true, {false, not_web, false, true, false, copy_code, "15:00 left"}},
      {"another scheme, long", other_scheme, false, {false, not_web, false, true, false, copy_code, "15:00 left"}},
      {"no expiry known", no_expiry, true, {true, "", true, true, false, open_page, ""}},
      {"an expired code", expired, true, {true, "", false, false, true, new_code, gone}},
      {"an expired code of another scheme", expired_other_scheme, true, {false, not_web, false, false, true, new_code, gone}},
      {"an expired code of unknown expiry", expired_unknown_expiry, true, {true, "", false, false, true, new_code, gone}},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_panel(c.claim, c.qr_fits, kStart), c.panel) << c.what;
}

// The steps are one story told to a single notifier, so the order matters: each expected balloon
// depends on what was said before. Moving or removing a row changes the meaning of those after it.
TEST_F(LauncherStatus, NotifiesNewCodesAndTurnsToError) {
  Status claim = status_in(State::waiting_for_claim);
  claim.claim =
      Claim{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = kStart + 900, .expired = false};
  // Known to be unclaimed, which is what makes the later change to claimed worth a balloon. Going
  // from unknown to claimed, as in a later step after the restart, brings none.
  claim.claimed = false;
  Status other_code = claim;
  other_code.claim->code = "ZZ99YY88";
  Status not_web = other_code;
  not_web.claim->code = "QQ11";
  not_web.claim->address = "ms-settings:x";
  Status healthy = status_in(State::healthy);
  healthy.claimed = true;
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  Status restarting = status_in(State::restarting);
  restarting.exit_text = "exit status 1";
  restarting.claimed = true;
  // A different error state with the same details. Moving from one red state to another is no new
  // turn to error, so it must stay silent.
  Status unreachable = restarting;
  unreachable.state = State::unreachable;
  Status forgotten = claim;
  forgotten.claim->code = "NEW1";
  // The note changes the words of the balloon: the PC was claimed before, so the text first says
  // why it has to be claimed again and then gives the code.
  forgotten.claim->note = ClaimNote::forgotten;

  // An error is told once and then held back until the PC is in a good state again. Starting is
  // not good enough, so an agent that keeps failing and restarting brings one balloon rather than
  // one at each attempt; after healthy the next error is told again.
  const struct {
    const char* what;
    Status status;
    std::optional<Balloon> balloon;
  } steps[] = {
      {"a new claim code", claim,
       Balloon{"Tallowmere Agent", "Claim this PC: code AB12CD34 — click to open the page", false, true}},
      {"the same code again", claim, std::nullopt},
      {"another code", other_code,
       Balloon{"Tallowmere Agent", "Claim this PC: code ZZ99YY88 — click to open the page", false, true}},
      {"a code whose page cannot be opened", not_web,
       Balloon{"Tallowmere Agent", "Claim this PC: code QQ11 — its page address cannot be opened from here", false,
               false}},
      {"claimed after it was known unclaimed", healthy,
       Balloon{"Tallowmere Agent", "This PC is now claimed", false, false}},
      {"healthy again", healthy, std::nullopt},
      {"turns to error", restarting, Balloon{"Tallowmere Agent", summary(restarting), true, false}},
      {"still in error", unreachable, std::nullopt},
      {"starting again is not yet good", status_in(State::starting), std::nullopt},
      {"failing again at once", restarting, std::nullopt},
      {"heard from in a good state", healthy, std::nullopt},
      {"turns to error again", unreachable, Balloon{"Tallowmere Agent", summary(unreachable), true, false}},
      {"the service forgot the PC", forgotten,
       Balloon{"Tallowmere Agent",
               "The service no longer knows this PC: claim it again with code NEW1 — click to open the page", false,
               true}},
  };
  Notifier notifier;
  for (const auto& step : steps) EXPECT_EQ(notifier.after(step.status), step.balloon) << step.what;
}

// A reader of the file must get the same status as the launcher that wrote it. The history fills
// many fields, and the error line holds a backslash and quotes, which JSON has to escape on the
// way out and restore on the way in.
TEST_F(LauncherStatus, StatusFileRoundTrip) {
  const std::vector<Step> steps =
      with(kClaimBlock, {line(5, "13:00:05  heartbeat ok · node=false docker=true ports=9/10 lag=3"),
                         line(9, "13:00:09  心跳失败：\\x1b \"quoted\""), line(9, "13:00:09  命令 #1 recheck 完成")});
  StatusModel model = run(steps);
  const Status& original = model.status();
  // The time of writing is passed in and stored beside the status, not in it. It comes back
  // through a separate argument, which is what tells a stale file from a current one.
  const std::string text = status_json(original, kStart + 10);
  // Times beside their local texts, for people and scripts.
  EXPECT_NE(text.find("\"written\": 1765890010,\n  \"written_local\": \"2025-12-16 13:00:10\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"code\": \"AB12CD34\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"claimed\": false"), std::string::npos) << text;
  std::int64_t written = 0;
  auto read = read_status_json(text, written);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(written, kStart + 10);
  EXPECT_EQ(*read, original);

  // A file that is valid JSON can still be no valid status. Healthy without a heartbeat is refused
  // because the text for that state is made from the heartbeat, so a status accepted here can be
  // shown as it is.
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } bad[] = {
      {"not JSON", "{", "unexpected end of JSON input"},
      {"an unknown state", R"({"state":"dancing"})", "unknown state \"dancing\""},
      {"healthy without a heartbeat", R"({"state":"healthy"})", "without its details"},
  };
  for (const auto& c : bad) {
    auto failed = read_status_json(c.text, written);
    ASSERT_FALSE(failed) << c.what;
    // Looks for part of the message only, so the text around it may change without touching the
    // table.
    EXPECT_NE(failed.error().message().find(c.error), std::string::npos) << c.what << ": " << failed.error().message();
  }
}

// Times are stored as seconds with a readable copy beside them. A time of 0 means that there is
// none, and turning it into a date would show a day in 1970, so only the number is written.
TEST_F(LauncherStatus, StatusFileGivesLocalTimesOnlyForTimesThatAre) {
  Status healthy = status_in(State::healthy);
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  const std::string nothing_scheduled = status_json(healthy, kStart);
  EXPECT_NE(nothing_scheduled.find("\"restart_at\": 0,"), std::string::npos) << nothing_scheduled;
  EXPECT_EQ(nothing_scheduled.find("restart_at_local"), std::string::npos) << nothing_scheduled;
  EXPECT_EQ(nothing_scheduled.find("last_error_at_local"), std::string::npos) << nothing_scheduled;
  EXPECT_EQ(nothing_scheduled.find("1970-"), std::string::npos) << nothing_scheduled;

  Status restarting = status_in(State::restarting);
  restarting.restart_at = kStart + 20;
  restarting.last_error = "x";
  restarting.last_error_at = kStart + 5;
  const std::string scheduled = status_json(restarting, kStart);
  EXPECT_NE(scheduled.find("\"restart_at_local\": \"2025-12-16 13:00:20\""), std::string::npos) << scheduled;
  EXPECT_NE(scheduled.find("\"last_error_at_local\": \"2025-12-16 13:00:05\""), std::string::npos) << scheduled;
  std::int64_t written = 0;
  // Both kinds are read back: leaving out a local text, or having one, must not change the status,
  // since the numbers carry the value.
  for (const Status& status : {healthy, restarting}) {
    auto read = read_status_json(status_json(status, kStart), written);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, status);
  }
}

TEST_F(LauncherStatus, StatusFileKeepsClaimedAndItsNote) {
  // Claimed has three answers: unknown, yes and no. Unknown is written as null, so it cannot turn
  // into a no on the way through the file.
  for (const std::optional<bool> claimed : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    Status status = status_in(State::waiting_for_claim);
    status.claimed = claimed;
    status.claim = Claim{.code = "X1", .address = "https://a/app", .expires_at = kStart + 9, .expired = false,
                         .note = ClaimNote::not_taken_yet};
    std::int64_t written = 0;
    auto read = read_status_json(status_json(status, kStart), written);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, status) << status_json(status, kStart);
  }
  EXPECT_NE(status_json(status_in(State::starting), kStart).find("\"claimed\": null"), std::string::npos);
}

// The status is written often, but forcing it to disk is worth its cost only for changes someone
// would miss after a power loss: the state, the claim code, what is known of the claim and the set
// of problems. Anything else waits for the regular refresh.
TEST_F(LauncherStatus, StatusFileIsFlushedWhenTheStateChangesAndAtTheRefresh) {
  Status healthy = status_in(State::healthy);
  healthy.claimed = true;
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  Status next_beat = healthy;
  // The next heartbeat changes its time and the lag but not the state. It is the ordinary case
  // that must not cause a flush each minute.
  next_beat.heartbeat->at = kStart + 60;
  next_beat.heartbeat->lag = 2;
  Status attention = next_beat;
  attention.state = State::needs_attention;
  Status new_code = status_in(State::waiting_for_claim);
  new_code.claim = Claim{.code = "X1", .address = "https://a/app", .expires_at = kStart + 900, .expired = false};
  Status newer_code = new_code;
  newer_code.claim->code = "X2";
  Status unclaimed = healthy;
  unclaimed.claimed = false;
  Status with_sleep = healthy;
  with_sleep.problems = {problem("sleep")};
  Status with_sleep_reworded = with_sleep;
  // The same id with another summary. Problems are compared by what they are, since their wording
  // may vary from one round of checks to the next.
  with_sleep_reworded.problems.front().summary = "the PC sleeps after 1 h";
  // Taken from the constant, so the two cases around the refresh stay exactly one second apart on
  // either side when the constant changes: one second before does not flush, the full period does.
  const std::int64_t refresh = std::chrono::duration_cast<std::chrono::seconds>(kStatusRefresh).count();
  const struct {
    const char* what;
    // The status as last flushed; nothing means that none has been, and then the first one is
    // always flushed.
    std::optional<Status> flushed;
    Status status;
    std::int64_t since_flush;
    bool flush;
  } cases[] = {
      {"the first write", std::nullopt, healthy, 0, true},
      {"a heartbeat alone", healthy, next_beat, 60, false},
      {"a heartbeat just before the refresh", healthy, next_beat, refresh - 1, false},
      {"the refresh", healthy, next_beat, refresh, true},
      {"another state", healthy, attention, 60, true},
      {"another claim code", new_code, newer_code, 60, true},
      {"what is known of the claim", healthy, unclaimed, 60, true},
      {"a problem of the checks", healthy, with_sleep, 60, true},
      {"the same problem in other words", with_sleep, with_sleep_reworded, 60, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worth_flushing(c.flushed, kStart, c.status, kStart + c.since_flush), c.flush) << c.what;
  }
}

// The record remembers whether the PC was claimed, but only for the device it names. After a new
// registration the device id differs, and the old answer must not be carried over to it.
TEST(LauncherClaimRecord, BelongsToOneIdentity) {
  const struct {
    const char* what;
    std::string text;
    std::string device;
    // Every doubt gives unknown instead of false. An empty device in the record and an empty one
    // in the configuration are equal as text, yet they must not count as a match: neither names a
    // device.
    std::optional<bool> claimed;
  } cases[] = {
      {"claimed, this device", claim_record_json({"tm-1", true}), "tm-1", true},
      {"unclaimed, this device", claim_record_json({"tm-1", false}), "tm-1", false},
      {"a new identity starts unknown", claim_record_json({"tm-1", true}), "tm-2", std::nullopt},
      {"nothing known", claim_record_json({"tm-1", std::nullopt}), "tm-1", std::nullopt},
      {"no identity in agent.json", claim_record_json({"tm-1", true}), "", std::nullopt},
      {"a record without a device", R"({"claimed":true})", "", std::nullopt},
      {"not JSON", "{", "tm-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded_claim(c.text, c.device), c.claimed) << c.what;
}

// The command prints what the status file says, after judging whether it can be believed. It exits
// with 0 only for a healthy state in a current file with the launcher running, so a script can
// rely on the exit status alone.
TEST_F(LauncherStatus, StatusCommandAnswers) {
  Status healthy = status_in(State::healthy);
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  Status claim = status_in(State::waiting_for_claim);
  claim.claim =
      Claim{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = kStart + 900, .expired = false};
  const std::string healthy_file = status_json(healthy, kStart);
  const std::int64_t fresh = kStart + 60;
  // One second past thirty minutes, so this time is stale, while late - 1, exactly thirty minutes
  // after the file was written, is still accepted.
  const std::int64_t late = kStart + 30 * 60 + 1;

  const struct {
    const char* what;
    // The content of the file, or nothing when there is none. An unreadable file is a different
    // case with its own message.
    std::optional<std::string> file;
    bool runs;
    std::int64_t now;
    int exit_status;
    // Parts that have to appear somewhere in the answer. For the waiting claim, 60 of its 900
    // seconds have passed, so 840 are left and the text says 14 min.
    std::vector<std::string> says;
  } cases[] = {
      {"healthy",
       healthy_file,
       true,
       fresh,
       0,
       {"Healthy: node online, Docker up, 10/10 ports listening\n", "  State: healthy since 2025-12-16 13:00:00\n"}},
      {"healthy, written just within the limit", healthy_file, true, late - 1, 0, {"Healthy"}},
      {"stale", healthy_file, true, late, 1, {"The launcher's state is stale: last written 2025-12-16 13:00:00.\n"}},
      {"no launcher runs",
       healthy_file,
       false,
       fresh,
       1,
       {"No Tallowmere Agent launcher runs for this user.\n", "Its last state, written 2025-12-16 13:00:00:\n"}},
      {"no file", std::nullopt, true, fresh, 1, {"No state has been written yet.\n"}},
      {"no file, no launcher",
       std::nullopt,
       false,
       fresh,
       1,
       {"No Tallowmere Agent launcher runs", "No state has been written yet."}},
      {"a file that does not read", std::string("garbage"), true, fresh, 1, {"The state file cannot be read: "}},
      {"waiting for a claim",
       status_json(claim, kStart),
       true,
       fresh,
       1,
       {"Waiting to be claimed: code AB12CD34, valid until 13:15:00\n", "  Claim page: https://pi.example/app\n",
        "  Code expires: 2025-12-16 13:15:00 (in 14 min)\n"}},
  };
  for (const auto& c : cases) {
    // The last argument chooses text or JSON, and the exit status must not depend on it; the
    // checks after the loop repeat two of the cases in the other form.
    const StatusAnswer answer = status_answer(c.file, c.runs, c.now, false);
    EXPECT_EQ(answer.exit_status, c.exit_status) << c.what;
    for (const std::string& part : c.says) {
      EXPECT_NE(answer.text.find(part), std::string::npos) << c.what << ": no " << part << " in\n" << answer.text;
    }
  }

  const StatusAnswer json = status_answer(status_json(claim, kStart), true, fresh, true);
  EXPECT_EQ(json.exit_status, 1);
  // The judgement comes first and the status follows whole, so a script finds the verdict without
  // knowing the states. If the file does not read, the status is null but the answer is still
  // valid JSON.
  EXPECT_TRUE(json.text.starts_with(R"({"launcher_running":true,"stale":false,"healthy":false,"status":{"written":)"))
      << json.text;
  EXPECT_NE(json.text.find(R"("claim":{"code":"AB12CD34","address":"https://pi.example/app")"), std::string::npos)
      << json.text;
  EXPECT_EQ(status_answer(std::string("garbage"), true, fresh, true).text,
            "{\"launcher_running\":true,\"stale\":false,\"healthy\":false,\"status\":null}\n");
  EXPECT_EQ(status_answer(healthy_file, true, fresh, true).exit_status, 0);
}

// ---------------------------------------------------------------------------
// The node checks' lasting problems in the running launcher.

Step checks(std::int64_t offset, std::string ids) { return {Step::checks, offset, std::move(ids)}; }

// Reduces checks to their ids. Tests compare these when the summary and the fix are not what
// matters, or cannot be expected to match.
std::vector<std::string> ids_of(const std::vector<Check>& checks) {
  std::vector<std::string> ids;
  for (const Check& check : checks) ids.push_back(check.id);
  return ids;
}

// The claim state wins; a lasting problem turns a fine heartbeat amber, and
// ranks beside the heartbeat's troubles; red states (the agent or the
// service failing) stay red. A warning whose cause is shown is left out.
TEST_F(LauncherStatus, CheckProblemsBesideHeartbeatAndClaim) {
  const std::string fine = "13:00:05  heartbeat ok · node=true docker=true ports=10/10 lag=0";
  // Docker down also takes the node and three ports with it. The cases with this line show that
  // only the cause is named and what follows from it is left out.
  const std::string docker_down = "13:00:05  heartbeat ok · node=false docker=false ports=7/10 lag=0";
  const std::string node_down = "13:00:05  heartbeat ok · node=false docker=true ports=10/10 lag=0";
  // The attention texts come from the heartbeat and the problems from the checks. Each can silence
  // the other: docker_access replaces the line about Docker, while a heartbeat with docker=true
  // removes docker_access and wsl, since the agent has just reached Docker.
  const struct {
    const char* what;
    std::vector<Step> steps;
    State state;
    std::vector<std::string> attention;
    std::vector<std::string> problems;
  } cases[] = {
      {"a fine heartbeat and no problem", claimed({kStarted, line(5, fine), checks(6, "")}), State::healthy, {}, {}},
      {"a fine heartbeat and a lasting problem", claimed({kStarted, line(5, fine), checks(6, "ports_bound")}),
       State::needs_attention, {}, {"ports_bound"}},
      {"the problem came before the heartbeat", claimed({kStarted, checks(1, "sleep"), line(5, fine)}),
       State::needs_attention, {}, {"sleep"}},
      {"the problem cleared", claimed({kStarted, line(5, fine), checks(6, "sleep"), checks(7, "")}), State::healthy,
       {}, {}},
      {"not known claimed: the claim state wins", {kStarted, line(5, fine), checks(6, "ports_bound")},
       State::waiting_for_claim, {}, {"ports_bound"}},
      {"a claim code wins", with(kClaimBlock, {line(5, fine), checks(6, "sleep")}), State::waiting_for_claim, {},
       {"sleep"}},
      {"no heartbeat yet", claimed({kStarted, line(1, "13:00:01  Device is already bound to a Pi account."),
                                    checks(2, "sleep")}),
       State::bound, {}, {"sleep"}},
      {"the service unreachable stays red", claimed({kStarted, line(5, fine), checks(6, "sleep"), tick(125)}),
       State::unreachable, {}, {"sleep"}},
      {"an agent that ended stays red",
       claimed({kStarted, line(5, fine), checks(6, "sleep"), {Step::ended, 7, "exit status 1"}}), State::restarting,
       {}, {"sleep"}},
      {"Docker down: no ports or firewall warning on top",
       claimed({kStarted, line(5, docker_down), checks(6, "ports_bound firewall_inbound sleep")}),
       State::needs_attention, {"Docker is not running"}, {"sleep"}},
      {"Docker down: its cause instead of it", claimed({kStarted, line(5, docker_down), checks(6, "docker_access")}),
       State::needs_attention, {}, {"docker_access"}},
      {"Docker down alone: the closed ports follow from it", claimed({kStarted, line(5, docker_down)}),
       State::needs_attention, {"Docker is not running"}, {}},
      {"Docker reached by the agent: its access and WSL are fine, and what they hid shows",
       claimed({kStarted, line(5, fine), checks(6, "ports_bound docker_access wsl")}), State::needs_attention, {},
       {"ports_bound"}},
      {"the node down does not cause the ports' binding",
       claimed({kStarted, line(5, node_down), checks(6, "ports_bound")}), State::needs_attention,
       {"the node is not running"}, {"ports_bound"}},
  };
  // The checks and the heartbeat may come in either order, and a later event can bring back what
  // an earlier one hid. The problems are therefore compared after the whole history, not after
  // each step.
  for (const auto& c : cases) {
    const StatusModel model = run(c.steps);
    const Status& s = model.status();
    EXPECT_EQ(s.state, c.state) << c.what;
    EXPECT_EQ(s.attention, c.attention) << c.what;
    EXPECT_EQ(ids_of(s.problems), c.problems) << c.what;
  }
}

TEST_F(LauncherStatus, CheckProblemsShowWithTheirFixes) {
  Status healthy = status_in(State::healthy);
  healthy.claimed = true;
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  Status ports = healthy;
  ports.state = State::needs_attention;
  ports.problems = problems("ports_bound");
  Status both = ports;
  both.attention = {"the node is 300 ledgers behind"};
  both.problems = problems("ports_bound sleep");
  Status waiting = status_in(State::waiting_for_claim);
  waiting.claim = Claim{.code = "AB12", .address = "https://pi.example/app", .expires_at = 0, .expired = false};
  waiting.problems = problems("restart_pending");

  EXPECT_EQ(icon_colour(ports.state), IconColour::attention);
  // The words belong to the problem's id. The check itself carries "summary of ports_bound" from
  // problem(), and that text must not be the one shown here.
  EXPECT_EQ(summary(ports), "Node needs attention: the node's ports are reachable from this PC only");
  EXPECT_EQ(summary(both),
            "Node needs attention: the node is 300 ledgers behind; the node's ports are reachable from this PC only; "
            "the PC goes to sleep");
  // The details list the problems last, in the order the checks gave them.
  EXPECT_EQ(details(both, kStart).back(), "Problem: the PC goes to sleep");

  // Turns a menu into plain texts for comparing. Separators become "--" so that their places count
  // too.
  const auto texts = [](const Status& status) {
    std::vector<std::string> out;
    for (const MenuItem& item : menu_items(status)) out.push_back(item.command == MenuCommand::separator ? "--" : item.text);
    return out;
  };
  const std::vector<MenuItem> menu = menu_items(both);
  // The indices up to 4 below, and the range erased from the list, need at least five entries.
  ASSERT_GE(menu.size(), 5u);
  EXPECT_EQ(menu[2], (MenuItem{MenuCommand::fix_ports_bound,
                               "Ports reachable from this PC only: publish them on all addresses…", true}));
  EXPECT_EQ(menu[3], (MenuItem{MenuCommand::fix_sleep, "The PC goes to sleep: set sleep to Never", true}));
  EXPECT_EQ(menu[4].command, MenuCommand::separator);
  // Below the state, the rest of the menu is the one without problems.
  std::vector<std::string> rest = texts(both);
  // Removes the two problem entries and the separator after them, at indices 2, 3 and 4. The state
  // line and the entry after it stay in front.
  rest.erase(rest.begin() + 2, rest.begin() + 5);
  Status without = both;
  without.problems.clear();
  std::vector<std::string> menu_without = texts(without);
  // The first entry is skipped on both sides, because the state line names the problems and so
  // differs. All the rest must be the same, which shows that problems only add entries and move
  // none.
  EXPECT_EQ(std::vector(rest.begin() + 1, rest.end()), std::vector(menu_without.begin() + 1, menu_without.end()));
  // A PC waiting for its claim lists its problems too, below the claim.
  const std::vector<std::string> waiting_menu = texts(waiting);
  EXPECT_EQ(waiting_menu[2], "Claim this PC (code AB12)…");
  // Looked up by its text, since its index depends on how many claim entries come before it. The
  // separators on both sides show that it forms a group of its own.
  const auto restart = std::ranges::find(waiting_menu, "A restart is pending: restart when it suits you");
  ASSERT_NE(restart, waiting_menu.end());
  EXPECT_EQ(*(restart - 1), "--");
  EXPECT_EQ(*(restart + 1), "--");

}

// A click on a problem: its settings page where Windows has one, else its fix
// in words (nothing to open).
TEST(LauncherStatusView, AClickOnAProblemOpensItsSettingsPage) {
  const struct {
    MenuCommand command;
    // Nothing means that the command does not belong to a problem, such as the one for the log
    // folder.
    std::optional<std::string_view> check;
    // What to start and its arguments. Nothing means that there is no page to open, which holds
    // for commands of other kinds and also for problems that are only explained in words.
    std::optional<SettingsPage> page;
  } cases[] = {
      {MenuCommand::fix_ports_bound, "ports_bound", std::nullopt},
      {MenuCommand::fix_firewall, "firewall_inbound", SettingsPage{"control.exe", "/name Microsoft.WindowsFirewall"}},
      {MenuCommand::fix_third_party_firewall, "third_party_firewall", std::nullopt},
      {MenuCommand::fix_sleep, "sleep", SettingsPage{"ms-settings:powersleep", ""}},
      {MenuCommand::fix_restart, "restart_pending", SettingsPage{"ms-settings:windowsupdate", ""}},
      {MenuCommand::fix_docker_access, "docker_access", std::nullopt},
      {MenuCommand::fix_wsl, "wsl", std::nullopt},
      {MenuCommand::open_log_folder, std::nullopt, std::nullopt},
      {MenuCommand::claim_balloon, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The number of the command is added to the message to tell which row failed.
    EXPECT_EQ(problem_check(c.command), c.check) << static_cast<int>(c.command);
    EXPECT_EQ(settings_page(c.command), c.page) << static_cast<int>(c.command);
  }
  // Every check has its entry and its words.
  for (const std::string_view id : {kPortsBoundCheck, kFirewallCheck, kThirdPartyFirewallCheck, kSleepCheck,
                                    kRestartCheck, kDockerAccessCheck, kWslCheck}) {
    Status status;
    status.problems = {problem(std::string(id))};
    const std::vector<MenuItem> menu = menu_items(status);
    ASSERT_GE(menu.size(), 3u) << id;
    // Goes full circle: the id makes a menu entry, and the command of that entry leads back to the
    // id. A new check without an entry of its own, or with the command of another, is caught here.
    EXPECT_EQ(problem_check(menu[2].command), id);
    // A phrase equal to the id would mean that the problem has no words for people yet.
    EXPECT_NE(problem_phrase(id), id);
  }
}

TEST_F(LauncherStatus, NotifiesEachProblemOnceWhenItTurnsTheIcon) {
  Status healthy = status_in(State::healthy);
  healthy.claimed = true;
  healthy.heartbeat =
      Heartbeat{.at = kStart, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  // Builds a status with the given problems on top of the healthy one, with the state the model
  // would give it. An empty text leaves the state amber with no problems, which the steps use to
  // let all of them clear.
  const auto attention = [&healthy](std::string_view ids) {
    Status s = healthy;
    s.state = State::needs_attention;
    s.problems = problems(ids);
    return s;
  };
  Status waiting = status_in(State::waiting_for_claim);
  // The PC is amber already because of its claim, so the problem changes nothing in the icon and
  // is not told. It has not been used up either: it can still be told once it is what turns the
  // icon.
  waiting.problems = problems("sleep");
  const auto told = [](std::string what) {
    return Balloon{"Tallowmere Agent", "The node needs attention: " + what + ". The icon's menu says what to do.",
                   false, false};
  };
  // The notifier remembers the problems shown last and tells only those that are new. One that
  // clears is forgotten, so its return is told again; several that come at once share a single
  // balloon, in their order.
  const struct {
    const char* what;
    Status status;
    std::optional<Balloon> balloon;
  } steps[] = {
      {"waiting for the claim: the problem does not turn the icon", waiting, std::nullopt},
      {"healthy", healthy, std::nullopt},
      {"a problem turns the icon", attention("ports_bound"), told("the node's ports are reachable from this PC only")},
      {"the same problem", attention("ports_bound"), std::nullopt},
      {"another beside it: only the new one", attention("ports_bound sleep"), told("the PC goes to sleep")},
      {"one clears", attention("sleep"), std::nullopt},
      {"and comes back", attention("sleep ports_bound"), told("the node's ports are reachable from this PC only")},
      {"two at once", attention(""), std::nullopt},
      {"come together", attention("sleep restart_pending"), told("the PC goes to sleep; a restart is pending")},
  };
  // One notifier for all steps, as the memory between them is what is tested.
  Notifier notifier;
  for (const auto& step : steps) EXPECT_EQ(notifier.after(step.status), step.balloon) << step.what;
}

TEST_F(LauncherStatus, StatusFileListsTheProblems) {
  StatusModel model = run(claimed({kStarted, line(5, "13:00:05  heartbeat ok · node=true docker=true ports=10/10 lag=0"),
                                   checks(6, "ports_bound sleep")}));
  Status original = model.status();
  const std::string text = status_json(original, kStart + 10);
  EXPECT_NE(text.find("\"state\": \"needs_attention\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"problems\": [\n    \"ports_bound\",\n    \"sleep\"\n  ]"), std::string::npos) << text;
  std::int64_t written = 0;
  auto read = read_status_json(text, written);
  ASSERT_TRUE(read) << read.error().message();
  // The file lists ids alone, so the summary and fix texts do not come back and the two statuses
  // cannot be compared whole, as the other round trips do.
  EXPECT_EQ(ids_of(read->problems), ids_of(original.problems));
  // Agrees all the same, because the words shown are found by id.
  EXPECT_EQ(summary(*read), summary(original));
  // What is no id of ours is not read as one.
  auto odd = read_status_json(R"({"state":"starting","problems":["sleep","Sleep!","",7,"a\"b"]})", written);
  ASSERT_TRUE(odd) << odd.error().message();
  // A list that holds odd entries still reads. Those with capitals or punctuation, the empty text,
  // the number and the one with a quote are dropped one by one, and the good id beside them is
  // kept.
  EXPECT_EQ(ids_of(odd->problems), std::vector<std::string>{"sleep"});

  const StatusAnswer answer = status_answer(text, true, kStart + 20, false);
  // The heartbeat in this history is fine in every value; the problems alone turn the exit status
  // to 1.
  EXPECT_EQ(answer.exit_status, 1) << "a PC with a problem is not healthy: " << answer.text;
  EXPECT_NE(answer.text.find("  Problem: the node's ports are reachable from this PC only\n"), std::string::npos)
      << answer.text;
}

}  // namespace
}  // namespace tallowmere::launcher
