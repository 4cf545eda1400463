// The node checks' judgement from the facts of a PC, and which warnings the
// owner sees: dependent ones hidden, fleeting ones held back.
#include "launcher/node_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/language_guard.hpp"

namespace tallowmere::launcher {
namespace {


// A code point from U+3000 on (CJK punctuation, ideographs, full-width forms).
bool has_cjk(std::string_view text) {
  // Works on raw UTF-8 without decoding. U+3000 is encoded as E3 80 80, and lead bytes E3 to EF
  // cover U+3000 to U+FFFF. Continuation bytes lie between 80 and BF, so they cannot match by
  // accident. Characters past U+FFFF start with F0 or higher and are not counted.
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xE3 would be negative and fail both
    // comparisons.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xE3 && byte <= 0xEF) return true;
  }
  return false;
}

/// What a row expects of a check: its verdict, a part of its summary, and
/// whether a fix comes with it.
struct Expected {
  Verdict verdict;
  std::string summary_part;
  // Left out in rows without a fix. A problem row must set it to true, but an unknown verdict may
  // carry a fix as well, as when the engine is installed but not running.
  bool fix = false;
};

// Compares the verdicts by name so that a failure prints words, and adds the summary or the fix to
// the message. The summary is matched by a part only, which leaves the rest of the sentence free
// to change without touching the tables.
void expect_check(const Check& check, const Expected& expected, const std::string& what) {
  EXPECT_EQ(verdict_name(check.verdict), verdict_name(expected.verdict)) << what << ": " << check.summary;
  EXPECT_TRUE(check.summary.contains(expected.summary_part)) << what << ": " << check.summary;
  EXPECT_EQ(!check.fix.empty(), expected.fix) << what << ": " << check.fix;
  // Holds for every table that uses this helper: a problem row that forgets to expect a fix fails
  // here or in the comparison above, whatever the judgement returns.
  if (expected.verdict == Verdict::problem) {
    EXPECT_FALSE(check.fix.empty()) << what << ": a problem comes with a fix";
  }
}

TEST(NodeChecks, PortsBoundByAddress) {
  const struct {
    const char* what;
    // A Reading holds either the facts or the text of the error that kept them from being read.
    // The error rows build it with std::unexpected and expect the unknown verdict with that text
    // in the summary, never ok or problem.
    Reading<std::vector<Listener>> listeners;
    Expected expected;
  } cases[] = {
      {"all on 0.0.0.0", std::vector<Listener>{{31400, "0.0.0.0"}, {31409, "0.0.0.0"}}, {Verdict::ok, "2 of"}},
      {"IPv6 any", std::vector<Listener>{{31401, "::"}}, {Verdict::ok, "1 of"}},
      {"one loopback port among open ones",
       std::vector<Listener>{{31400, "0.0.0.0"}, {31401, "127.0.0.1"}, {31402, "0.0.0.0"}},
       {Verdict::problem, "Ports 31401 listen on this PC only", true}},
      {"loopback on both families", std::vector<Listener>{{31405, "127.0.0.1"}, {31405, "::1"}},
       {Verdict::problem, "31405", true}},
      {"loopback and all addresses on one port is reachable",
       std::vector<Listener>{{31400, "127.0.0.1"}, {31400, "0.0.0.0"}}, {Verdict::ok, "1 of"}},
      {"ranges of loopback ports are shown as ranges",
       std::vector<Listener>{{31400, "127.0.0.1"}, {31401, "127.0.0.2"}, {31402, "127.0.0.1"}, {31404, "::1"},
                             {31407, "127.0.0.1"}, {31408, "127.0.0.1"}, {31409, "127.0.0.1"}},
       {Verdict::problem, "Ports 31400-31402, 31404, 31407-31409 listen", true}},
      {"a LAN address is reachable", std::vector<Listener>{{31400, "192.168.1.20"}}, {Verdict::ok, "1 of"}},
      {"ports outside the node's range do not count",
       std::vector<Listener>{{31399, "127.0.0.1"}, {31410, "::1"}, {31400, "0.0.0.0"}}, {Verdict::ok, "1 of"}},
      {"nothing listens: the heartbeat's business", std::vector<Listener>{}, {Verdict::ok, "None of ports"}},
      {"the table could not be read", std::unexpected(std::string("GetExtendedTcpTable: 50")),
       {Verdict::unknown, "GetExtendedTcpTable: 50"}},
  };
  for (const auto& c : cases) expect_check(judge_ports_bound(c.listeners), c.expected, c.what);
}

// The result is a bit mask in which bit n stands for port 31400 + n, so all ten ports give 0x3FF.
// A range is cut to the node's ports: 31405-31420 leaves bits 5 to 9, which is 0x3E0, and 1-31402
// leaves bits 0 to 2, which is 0x007. An empty list, "*" and "Any" mean every port. A reversed,
// half-open or misspelt range names none, but a piece that names none does not spoil the others:
// "RPC,31403" still gives 0x008.
TEST(NodeChecks, PortListsNameTheNodesPorts) {
  const struct {
    const char* local_ports;
    unsigned named;
  } cases[] = {
      {"31400-31409", 0x3FF}, {"*", 0x3FF},           {"", 0x3FF},           {"Any", 0x3FF},
      {"31400", 0x001},       {"31409", 0x200},       {"31405-31420", 0x3E0}, {"1-31402", 0x007},
      {"31400,31401, 31409", 0x203},                  {"80,443", 0},          {"RPC", 0},
      {"31409-31400", 0},     {"31400-", 0},          {"314OO", 0},           {"99999", 0},
      {"31410-31500", 0},     {"RPC,31403", 0x008},
  };
  // The quotes make the empty list visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(node_ports_named(c.local_ports), c.named) << '"' << c.local_ports << '"';
}

TEST(NodeChecks, NodePortsForPeopleAndWhichTakeNoLoopbackConnection) {
  // Neighbouring ports are joined into a range and the rest are separated by commas. 0x2EF has
  // bits 0 to 3, 5 to 7 and 9 set, hence "31400-31403, 31405-31407, 31409".
  const struct {
    unsigned ports;
    const char* text;
  } texts[] = {
      {0, ""},
      {0x001, "31400"},
      {0x024, "31402, 31405"},
      {0x3FF, "31400-31409"},
      {0x2EF, "31400-31403, 31405-31407, 31409"},
  };
  for (const auto& c : texts) {
    EXPECT_EQ(node_ports_text(c.ports), c.text) << c.ports;
    // The text reads back as the same ports.
    if (c.ports != 0) {
      // Zero has to be left out: its text is empty, and node_ports_named reads an empty list as
      // every port, so it would come back as 0x3FF.
      EXPECT_EQ(node_ports_named(c.text), c.ports) << c.text;
    }
  }

  const struct {
    const char* what;
    std::vector<Listener> listeners;
    unsigned silent;
  } cases[] = {
      {"none listens", {}, 0x3FF},
      {"all addresses and IPv4 loopback take 127.0.0.1",
       {{31400, "0.0.0.0"}, {31401, "127.0.0.1"}, {31402, "127.0.0.2"}}, 0x3F8},
      {"an IPv6 socket or a LAN address does not", {{31400, "::"}, {31401, "::1"}, {31402, "192.168.1.5"}}, 0x3FF},
      {"other ports do not count", {{8080, "0.0.0.0"}, {31399, "0.0.0.0"}, {31410, "0.0.0.0"}}, 0x3FF},
      {"two binds of one port", {{31409, "::"}, {31409, "0.0.0.0"}}, 0x1FF},
  };
  for (const auto& c : cases) EXPECT_EQ(silent_node_ports(c.listeners), c.silent) << c.what;
}

// Sets only the name, ports and profiles. The other fields keep the defaults of FirewallRule,
// which have to describe an enabled inbound TCP rule that allows any program, because the tests
// below change one of them at a time and expect that change alone to alter the verdict.
FirewallRule allow(std::string ports, unsigned profiles = kAllProfiles) {
  FirewallRule rule;
  rule.name = "Pi Node";
  rule.local_ports = std::move(ports);
  rule.profiles = profiles;
  return rule;
}
// Built from allow() so that the two differ only in name and action. The name is checked as well:
// the summary of a blocked port quotes the rule that blocks it.
FirewallRule block(std::string ports, unsigned profiles = kAllProfiles) {
  FirewallRule rule = allow(std::move(ports), profiles);
  rule.name = "Block node";
  rule.allow = false;
  return rule;
}
/// One of Windows' own rules, for another port: every real rule list has some.
FirewallRule windows_rule() {
  // Port 5353 lies outside the node's range, so this rule adds no coverage and never turns a
  // missing rule into a covered port.
  FirewallRule rule = allow("5353");
  rule.name = "Core Networking";
  return rule;
}

// Every profile gets an entry, whether active or not, and all share the enabled flag. Tests that
// need one profile to differ change its entry afterwards.
FirewallFacts firewall(unsigned active, std::vector<FirewallRule> rules, bool enabled = true) {
  FirewallFacts facts{.active_profiles = active, .profiles = {}, .rules = std::move(rules)};
  // This order is relied on elsewhere: index 1 is taken to be the private profile, and pop_back()
  // is taken to remove the public one.
  for (const unsigned type : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    facts.profiles.push_back({.type = type, .enabled = enabled});
  }
  // Keeps the list from being empty, since an empty list is judged as rules that could not be
  // read. With this rule in it, firewall(kPrivateProfile, {}) means that the rules were read and
  // none is for the node.
  facts.rules.push_back(windows_rule());
  return facts;
}

/// Firewalls in odd states, for more than one test.
struct OddFirewalls {
  // The allow rule covers all the ports, so only the block-all flag set below can make this a
  // problem.
  FirewallFacts shields_up = firewall(kPrivateProfile, {allow("31400-31409")});
  // The rule is for the public profile alone. The verdict can be ok only if the private profile,
  // being off, needs no rule.
  FirewallFacts private_off = firewall(kPrivateProfile | kPublicProfile, {allow("31400-31409", kPublicProfile)});
  FirewallFacts profile_unread = firewall(kPublicProfile, {allow("*")});
  FirewallFacts no_rules = firewall(kPrivateProfile, {});
  // The fields start as ordinary firewalls, and the body then breaks one thing in each.
  OddFirewalls() {
    shields_up.profiles[1].block_all_inbound = true;
    private_off.profiles[1].enabled = false;
    // Drops the last entry, the public profile, which is the active one here. The allow rule for
    // "*" does not help, because the settings of an active profile have to be known first.
    profile_unread.profiles.pop_back();
    // Also removes the rule that firewall() adds, which is what makes the list truly empty.
    no_rules.rules.clear();
  }
};

// The verdict covers all active profiles together. On each one that is on, the ports of the
// matching allow rules are added up and must reach the full range: 31400-31404 in one rule and
// 31405,31406-31409 in another are enough, while 31400-31408 leaves 31409 out. A matching block
// rule outweighs any allow rule.
TEST(NodeChecks, FirewallProfilesTimesRulesTimesPorts) {
  // The bindings follow the order in which OddFirewalls declares its fields, and their number must
  // match. A new field there needs a new name here and in the Chinese test, or neither compiles;
  // swapping two fields would compile and silently exchange the cases.
  const auto [shields_up, private_off, profile_unread, no_rules] = OddFirewalls();
  FirewallFacts default_allow = firewall(kPrivateProfile, {});
  // No rule is for the node here, so the ok verdict rests on this default alone.
  default_allow.profiles[1].default_inbound_allow = true;
  FirewallFacts off_without_rules = firewall(kPrivateProfile, {}, false);
  // With the firewall on, an empty list gives unknown, as no_rules shows. Here each profile is
  // off, so the missing rules must not matter.
  off_without_rules.rules.clear();

  // This and the following rules each differ from a rule that would count in one respect, such as
  // enabled, direction, protocol or program. A row that fails therefore points to the condition
  // that was misjudged.
  FirewallRule disabled = allow("31400-31409");
  disabled.enabled = false;
  FirewallRule outbound = allow("31400-31409");
  outbound.inbound = false;
  FirewallRule udp = allow("31400-31409");
  udp.protocol = 17;
  FirewallRule any_protocol = allow("31400-31409");
  // A rule for any protocol includes TCP and has to count, unlike the UDP rule above.
  any_protocol.protocol = kProtocolAny;
  // The empty port list stands for all ports, so the program alone decides whether this rule
  // counts.
  FirewallRule docker_backend = allow("");
  // The program must still be recognised with its file name in capitals, as Windows paths do not
  // depend on case.
  docker_backend.application = R"(C:\Program Files\Docker\Docker\resources\COM.DOCKER.BACKEND.EXE)";
  FirewallRule other_program = allow("");
  other_program.application = R"(C:\Games\game.exe)";
  // Names every port, so it would block the node entirely if its program were ignored.
  FirewallRule other_program_block = block("*");
  other_program_block.application = R"(C:\Games\game.exe)";
  FirewallRule disabled_block = block("31400-31409");
  disabled_block.enabled = false;

  const struct {
    const char* what;
    Reading<FirewallFacts> facts;
    Expected expected;
  } cases[] = {
      {"a rule for the range on all profiles", firewall(kPrivateProfile, {allow("31400-31409")}),
       {Verdict::ok, "allowed on the active private profile"}},
      {"two active profiles, both covered",
       firewall(kPrivateProfile | kPublicProfile, {allow("31400-31409", kPrivateProfile | kPublicProfile)}),
       {Verdict::ok, "private, public profile"}},
      {"the rule is for the private profile, the network is public",
       firewall(kPublicProfile, {allow("31400-31409", kPrivateProfile)}),
       {Verdict::problem, "No inbound allow rule for TCP 31400-31409 on the active public profile", true}},
      {"a typo'd range leaves ports out", firewall(kPrivateProfile, {allow("31400-31408")}),
       {Verdict::problem, "TCP 31409 on the active private profile", true}},
      {"ports spread over rules add up", firewall(kPrivateProfile, {allow("31400-31404"), allow("31405,31406-31409")}),
       {Verdict::ok, "allowed"}},
      {"a block rule wins over the allow rule", firewall(kPrivateProfile, {allow("31400-31409"), block("31403")}),
       {Verdict::problem, "\"Block node\" blocks incoming TCP 31403 on the private profile", true}},
      {"a block rule on another profile does not count",
       firewall(kPrivateProfile, {allow("31400-31409"), block("*", kPublicProfile)}), {Verdict::ok, "allowed"}},
      {"a disabled block rule does not count", firewall(kPrivateProfile, {allow("31400-31409"), disabled_block}),
       {Verdict::ok, "allowed"}},
      {"a block rule for another program does not count",
       firewall(kPrivateProfile, {allow("31400-31409"), other_program_block}), {Verdict::ok, "allowed"}},
      {"a disabled allow rule", firewall(kPrivateProfile, {disabled}), {Verdict::problem, "No inbound allow rule", true}},
      {"an outbound rule", firewall(kPrivateProfile, {outbound}), {Verdict::problem, "No inbound allow rule", true}},
      {"a UDP rule", firewall(kPrivateProfile, {udp}), {Verdict::problem, "No inbound allow rule", true}},
      {"any protocol covers TCP", firewall(kPrivateProfile, {any_protocol}), {Verdict::ok, "allowed"}},
      {"Docker's backend program allowed", firewall(kPrivateProfile, {docker_backend}), {Verdict::ok, "allowed"}},
      {"another program allowed", firewall(kPrivateProfile, {other_program}),
       {Verdict::problem, "No inbound allow rule", true}},
      {"block all incoming connections", shields_up,
       {Verdict::problem, "blocks all incoming connections on the active private profile", true}},
      {"inbound allowed by default", default_allow, {Verdict::ok, "allowed"}},
      {"the firewall is off", firewall(kPrivateProfile, {}, false), {Verdict::ok, "off on the active private"}},
      {"off on one active profile, covered on the other", private_off,
       {Verdict::ok, "allowed on the active public profile; Windows Defender Firewall is off on the active private"}},
      {"off needs no rules to be read", off_without_rules, {Verdict::ok, "off"}},
      {"the active profile's settings are missing", profile_unread, {Verdict::unknown, "public profile"}},
      {"no rule at all came", no_rules, {Verdict::unknown, "rules could not be read"}},
      {"no active profile", firewall(0, {allow("*")}), {Verdict::unknown, "no active network profile"}},
      {"the policy could not be read",
       std::unexpected(std::string("CoCreateInstance(NetFwPolicy2): Class not registered")),
       {Verdict::unknown, "Class not registered"}},
  };
  // The names of rules and profiles in the summaries come from the facts, so the parts expected
  // here also show that the right rule and profile were picked.
  for (const auto& c : cases) expect_check(judge_firewall(c.facts), c.expected, c.what);
}

TEST(NodeChecks, SecurityCenterProducts) {
  // productState as Security Center writes it: 0x1000 is "on".
  const SecurityProduct defender{"Windows Defender", false, 0x61100, "windowsdefender://"};
  // The second field is true for a firewall and false for an antivirus. In 0x41100 the 0x1000 bit
  // is set, so this firewall is on, and the verdict becomes unknown with a fix rather than a
  // problem.
  const SecurityProduct norton_firewall{"Norton Firewall", true, 0x41100, R"(C:\Norton\wsc.exe)"};
  // The same product with the 0x1000 bit clear: 0x40100. A registered firewall that is off must
  // not raise a warning.
  const SecurityProduct norton_off{"Norton Firewall", true, 0x40100, R"(C:\Norton\wsc.exe)"};
  // An antivirus that is on leaves the verdict at ok and is only named in the summary. Windows'
  // own is not named, even when both are registered.
  const SecurityProduct avast{"Avast Antivirus", false, 0x41000, R"(C:\Avast\wsc_proxy.exe)"};
  const struct {
    const char* what;
    Reading<std::vector<SecurityProduct>> products;
    Expected expected;
  } cases[] = {
      {"nothing registered", std::vector<SecurityProduct>{}, {Verdict::ok, "No other firewall"}},
      {"Windows' own antivirus only", std::vector<SecurityProduct>{defender}, {Verdict::ok, "No other firewall is"}},
      {"another firewall on: its rules cannot be read", std::vector<SecurityProduct>{defender, norton_firewall},
       {Verdict::unknown, "Another firewall is on (Norton Firewall)", true}},
      {"another firewall, off", std::vector<SecurityProduct>{norton_off}, {Verdict::ok, "No other firewall"}},
      {"another antivirus is named", std::vector<SecurityProduct>{avast, defender},
       {Verdict::ok, "antivirus on: Avast Antivirus"}},
      {"Security Center is not there",
       std::unexpected(std::string("ConnectServer(ROOT\\SecurityCenter2): HRESULT 0x8004100E")),
       {Verdict::unknown, "Windows Security Center could not be read"}},
  };
  for (const auto& c : cases) expect_check(judge_third_party_firewall(c.products), c.expected, c.what);

  // Tests the bit rather than the whole digit: 0x397100 has 7 in that place, which includes 1, so
  // it counts as on, while 0x60100 has 0 there and counts as off.
  const struct {
    std::uint32_t state;
    bool on;
  } states[] = {{0x61100, true}, {0x60100, false}, {0x41000, true}, {0x40000, false}, {0x397100, true}, {0x0, false}};
  // Prints the state in hex on a failure, the same form as in the table.
  for (const auto& s : states) EXPECT_EQ(product_enabled(s.state), s.on) << std::hex << s.state;
}

// Timeouts are in seconds, zero means never, and an empty value could not be read. A timeout that
// applies is a problem even if another value is unread; an unread value gives unknown only when
// nothing worse was found and the value matters on this PC.
TEST(NodeChecks, PowerPlanTimeouts) {
  // The arguments go sleep plugged in, sleep on battery, hibernate plugged in, hibernate on
  // battery, then whether there is a battery. Battery values are ignored only when that last one
  // is false; when it is empty, they count as if a battery were there.
  const auto power = [](std::optional<std::uint32_t> ac_sleep, std::optional<std::uint32_t> dc_sleep,
                        std::optional<std::uint32_t> ac_hibernate, std::optional<std::uint32_t> dc_hibernate,
                        std::optional<bool> battery) {
    // The error text is present in every row, so the rows that expect ok or a problem also show
    // that it does no harm when the values that matter were read.
    return Reading<PowerFacts>(PowerFacts{ac_sleep, dc_sleep, ac_hibernate, dc_hibernate, battery, "error 120"});
  };
  // Durations are shown in the largest unit that fits evenly: 1800 s is 30 min and 10800 s is 3 h,
  // but 90 s is no whole number of minutes and stays in seconds.
  const struct {
    const char* what;
    Reading<PowerFacts> facts;
    Expected expected;
  } cases[] = {
      {"never, with a battery", power(0, 0, 0, 0, true), {Verdict::ok, "never"}},
      {"sleep after 30 minutes plugged in", power(1800, 0, 0, 0, false),
       {Verdict::problem, "sleeps after 30 min when plugged in", true}},
      {"hibernate after 3 hours", power(0, 0, 10800, 0, false), {Verdict::problem, "hibernates after 3 h", true}},
      {"odd seconds", power(90, 0, 0, 0, false), {Verdict::problem, "after 90 s", true}},
      {"battery timeouts on a laptop", power(0, 900, 0, 0, true), {Verdict::problem, "sleeps after 15 min on battery", true}},
      {"battery timeouts without a battery do not count", power(0, 900, 0, 3600, false), {Verdict::ok, "never"}},
      {"no battery status: battery timeouts count", power(0, 600, 0, 0, std::nullopt),
       {Verdict::problem, "on battery", true}},
      {"all named together", power(1800, 0, 7200, 0, false),
       {Verdict::problem, "sleeps after 30 min when plugged in, hibernates after 2 h when plugged in", true}},
      {"one value unread, the rest never", power(0, std::nullopt, 0, 0, true), {Verdict::unknown, "error 120"}},
      {"an unread value does not hide a timeout", power(std::nullopt, 0, 1200, 0, true),
       {Verdict::problem, "hibernates after 20 min", true}},
      {"the unread battery value of a desktop does not matter", power(0, std::nullopt, 0, std::nullopt, false),
       {Verdict::ok, "never"}},
      {"no active plan", std::unexpected(std::string("PowerGetActiveScheme: 2")), {Verdict::unknown, "power plan"}},
  };
  for (const auto& c : cases) expect_check(judge_sleep(c.facts), c.expected, c.what);
}

// Either flag alone is enough for a problem, and the summary names each cause that is set,
// separated by a comma when both are.
TEST(NodeChecks, PendingRestartFlags) {
  const struct {
    const char* what;
    Reading<RestartFacts> facts;
    Expected expected;
  } cases[] = {
      {"none", RestartFacts{false, false}, {Verdict::ok, "No restart"}},
      {"Windows Update", RestartFacts{true, false}, {Verdict::problem, "(Windows Update)", true}},
      {"component servicing", RestartFacts{false, true}, {Verdict::problem, "(an installed update or feature)", true}},
      {"both", RestartFacts{true, true}, {Verdict::problem, "Windows Update, an installed", true}},
      {"unreadable", std::unexpected(std::string("RegOpenKeyExW: 5")), {Verdict::unknown, "RegOpenKeyExW: 5"}},
  };
  for (const auto& c : cases) expect_check(judge_restart(c.facts), c.expected, c.what);
  // The table only checks that there is a fix; this pins the setting it has to name.
  EXPECT_TRUE(judge_restart(RestartFacts{true, false}).fix.contains("automatically finish setting up after an update"));
}

// The pipe is looked at first: if it answers, the user has access whatever the group says. If it
// refuses or is absent, the membership decides which advice is given. An absent engine with a
// member is only unknown, since it may simply not be running, and yet it comes with a fix.
TEST(NodeChecks, DockerEngineAccess) {
  using enum EnginePipe;
  using enum GroupMembership;
  // An error in place of the membership. Together with a refused pipe it is judged like a user
  // outside the group, so the advice to join is still given.
  const Reading<GroupMembership> unread = std::unexpected(std::string("LookupAccountNameW: 1332"));
  const struct {
    const char* what;
    DockerFacts facts;
    Expected expected;
    // True where the fix has to contain the command that adds the user to the group. A member who
    // is refused must not get it, since joining again would change nothing.
    bool names_docker_users = false;
  } cases[] = {
      {"the pipe opens", {true, answers, member}, {Verdict::ok, "answers for this user"}},
      {"the pipe opens for an administrator outside the group", {true, answers, not_member}, {Verdict::ok, "answers"}},
      {"refused, not in docker-users", {true, denied, not_member}, {Verdict::problem, "not in the docker-users", true}, true},
      {"refused, membership unreadable", {true, denied, unread}, {Verdict::problem, "not in the docker-users", true}, true},
      {"refused although in docker-users", {true, denied, member}, {Verdict::problem, "refuses this user", true}},
      {"not installed", {false, absent, no_group}, {Verdict::problem, "not installed", true}},
      {"installed, engine down, not a member", {true, absent, not_member},
       {Verdict::problem, "not in the docker-users group", true}, true},
      {"installed, engine down, a member", {true, absent, member}, {Verdict::unknown, "not running", true}},
      {"the pipe could not be tried", {true, std::unexpected(std::string("CreateFileW: 231")), member},
       {Verdict::unknown, "CreateFileW: 231"}},
  };
  for (const auto& c : cases) {
    // Kept in a variable because the verdict and the command in the fix are checked separately.
    const Check check = judge_docker_access(c.facts);
    expect_check(check, c.expected, c.what);
    EXPECT_EQ(check.fix.contains("net localgroup docker-users"), c.names_docker_users) << c.what;
  }
}

// The state of WSL comes first and the firmware flag only explains a failure: it is ignored when
// WSL works, and is mentioned when WSL is missing or fails and the flag was read as off.
TEST(NodeChecks, WslAndVirtualization) {
  using enum WslState;
  // An unread flag must not be taken for off. The row that uses it expects the plain failure with
  // its exit status and no word about virtualization.
  const Reading<bool> unread = std::unexpected(std::string("not read"));
  const struct {
    const char* what;
    // The fields are the state, the detail text of a failure, and whether virtualization is on in
    // the firmware.
    WslFacts facts;
    // If Docker's engine answers, the verdict is ok even for a missing WSL with virtualization
    // off, the last row of the table.
    bool docker_answers;
    Expected expected;
  } cases[] = {
      {"works", {works, "", true}, false, {Verdict::ok, "WSL works"}},
      {"works although the firmware flag is off (a hypervisor hides it)", {works, "", false}, false,
       {Verdict::ok, "WSL works"}},
      {"missing", {missing, "", true}, false, {Verdict::problem, "WSL is not installed", true}},
      {"fails", {failed, "exit status 1", true}, false, {Verdict::problem, "(wsl --status: exit status 1)", true}},
      {"fails with virtualization off", {failed, "exit status 1", false}, false,
       {Verdict::problem, "WSL does not start, and virtualization is turned off", true}},
      {"missing with virtualization off", {missing, "", false}, false, {Verdict::problem, "WSL is not installed, and virtualization", true}},
      {"fails, firmware flag unread", {failed, "exit status 4294967295", unread}, false,
       {Verdict::problem, "exit status 4294967295", true}},
      {"timed out", {std::unexpected(std::string("wsl --status: signal: killed")), "", true}, false,
       {Verdict::unknown, "signal: killed"}},
      {"missing, but Docker's engine answers", {missing, "", false}, true, {Verdict::ok, "Docker's engine answers"}},
  };
  for (const auto& c : cases) expect_check(judge_wsl(c.facts, c.docker_answers), c.expected, c.what);
}

TEST(NodeChecks, AllChecksInOrderAsJsonAndText) {
  NodeFacts facts;
  // The facts give one problem here, one unknown from the firewall, and ok for the rest, so the
  // output below shows all three verdicts at once.
  facts.listeners = std::vector<Listener>{{31400, "127.0.0.1"}};
  facts.firewall = std::unexpected(std::string("E_NOTIMPL"));
  facts.security_products = std::vector<SecurityProduct>{};
  facts.power = PowerFacts{0, 0, 0, 0, false, ""};
  facts.restart = RestartFacts{};
  // Because the pipe answers, the WSL facts set next, which would be a problem on their own, must
  // end up as ok.
  facts.docker = {true, EnginePipe::answers, GroupMembership::member};
  facts.wsl = {WslState::missing, "", false};
  const std::vector<Check> checks = judge(facts);
  std::vector<std::string> ids;
  for (const Check& check : checks) ids.push_back(check.id);
  // The order is part of the contract: the lines below pick checks by index, 0 for the ports and 6
  // for WSL, and the text outputs are expected to begin with the ports.
  EXPECT_EQ(ids, (std::vector<std::string>{"ports_bound", "firewall_inbound", "third_party_firewall", "sleep",
                                           "restart_pending", "docker_access", "wsl"}));
  // One problem is enough for status 1.
  EXPECT_EQ(checks_exit_status(checks), 1);
  EXPECT_EQ(checks[6].verdict, Verdict::ok) << "Docker answers, so WSL is not judged: " << checks[6].summary;

  const std::string text = checks_json(checks);
  EXPECT_TRUE(text.ends_with("]\n")) << text;
  EXPECT_TRUE(json::valid(text)) << text;
  // Fixes the order of the keys as well as their values, which a parser would not notice.
  EXPECT_TRUE(text.starts_with(R"([{"id":"ports_bound","verdict":"problem","summary":"Ports 31400 listen on this)"))
      << text;
  // An empty fix is still written as an empty string, so each object has the same four keys.
  EXPECT_TRUE(text.contains(R"({"id":"firewall_inbound","verdict":"unknown","summary":"Windows Defender Firewall could )"
                        R"(not be read: E_NOTIMPL","fix":""})"))
      << text;

  const std::string lines = checks_text(checks);
  EXPECT_TRUE(lines.starts_with("problem  ports_bound: Ports 31400 listen on this PC only")) << lines;
  EXPECT_TRUE(lines.contains("\n    fix: The node's container publishes")) << lines;
  // The line break in front shows that a check begins on a line of its own, after the indented fix
  // of the one before.
  EXPECT_TRUE(lines.contains("\nunknown  firewall_inbound: ")) << lines;

  // The ports were the only problem. With that verdict changed in a copy, the unknown firewall is
  // the worst one left.
  std::vector<Check> fine = checks;
  fine[0].verdict = Verdict::ok;
  EXPECT_EQ(checks_exit_status(fine), 0) << "unknown is not a problem";
  // No checks still give a valid array and a final newline, not an empty output.
  EXPECT_EQ(checks_json({}), "[]\n");
}

// Every outcome of every check in Chinese: the summary and the fix are
// Chinese sentences, with no English words of ours left in them (a profile
// name, a list's comma, a branch still in English). The facts' raw texts
// ("E_X", rule and product names) are free of such words on purpose.
TEST(NodeChecks, EveryOutcomeInChinese) {
  // Has to come before the outcomes are built, since a Check holds finished sentences and not keys
  // to translate later. It also needs a name: an unnamed guard would be destroyed at the end of
  // this statement.
  const testing::LanguageGuard chinese(Language::chinese);
  using enum EnginePipe;
  using enum GroupMembership;
  using enum WslState;
  const Reading<bool> unread = std::unexpected(std::string("E_X"));
  const auto [shields_up, private_off, profile_unread, no_rules] = OddFirewalls();
  // Type 8 is none of the three profiles that firewall() fills in, so its entry is added by hand
  // on the next line. Without it the judgement could stop at the missing settings, as it does for
  // profile_unread, and not reach the name of an unfamiliar profile.
  FirewallFacts strange_profile = firewall(8, {});
  strange_profile.profiles.push_back({.type = 8});
  // Passed twice in one call below, so that the summary has to join two names and an English comma
  // between them would be caught.
  const SecurityProduct norton{"Norton", true, 0x41100, "C:\\N\\wsc.exe"};
  const SecurityProduct avast{"Avast", false, 0x41000, "C:\\A\\wsc.exe"};
  // Only two values vary. The battery is always present, so the hibernate timeout on battery
  // counts, and 1800 with 7200 brings a duration in minutes and one in hours into the same
  // summary.
  const auto power = [](std::optional<std::uint32_t> ac_sleep, std::optional<std::uint32_t> dc_hibernate) {
    return Reading<PowerFacts>(PowerFacts{ac_sleep, 0, 0, dc_hibernate, true, "E_X"});
  };
  // Each entry takes a judgement down another branch. The list is written by hand, so a branch
  // added to a judgement is checked for Chinese only once it has an entry here.
  const std::vector<Check> outcomes = {
      judge_ports_bound(std::unexpected(std::string("E_X"))),
      judge_ports_bound(std::vector<Listener>{{31400, "127.0.0.1"}, {31401, "127.0.0.1"}}),
      judge_ports_bound(std::vector<Listener>{}),
      judge_ports_bound(std::vector<Listener>{{31400, "0.0.0.0"}}),
      judge_firewall(std::unexpected(std::string("E_X"))),
      judge_firewall(firewall(0, {})),
      judge_firewall(profile_unread),
      judge_firewall(shields_up),
      judge_firewall(no_rules),
      judge_firewall(firewall(kPrivateProfile, {allow("31400-31409"), block("31403")})),
      judge_firewall(firewall(kDomainProfile, {allow("31400-31404")})),
      judge_firewall(firewall(kPrivateProfile | kPublicProfile, {allow("*")})),
      judge_firewall(private_off),
      judge_firewall(strange_profile),
      judge_third_party_firewall(std::unexpected(std::string("E_X"))),
      judge_third_party_firewall(std::vector<SecurityProduct>{norton, norton}),
      judge_third_party_firewall(std::vector<SecurityProduct>{avast}),
      judge_third_party_firewall(std::vector<SecurityProduct>{}),
      judge_sleep(std::unexpected(std::string("E_X"))),
      judge_sleep(power(1800, 7200)),
      judge_sleep(power(90, 0)),
      judge_sleep(power(std::nullopt, 0)),
      judge_sleep(power(0, 0)),
      judge_restart(std::unexpected(std::string("E_X"))),
      judge_restart(RestartFacts{true, true}),
      judge_restart(RestartFacts{}),
      judge_docker_access({true, std::unexpected(std::string("E_X")), member}),
      judge_docker_access({true, answers, member}),
      judge_docker_access({true, denied, not_member}),
      judge_docker_access({true, denied, member}),
      judge_docker_access({false, absent, no_group}),
      judge_docker_access({true, absent, not_member}),
      judge_docker_access({true, absent, member}),
      judge_wsl({missing, "", false}, true),
      judge_wsl({std::unexpected(std::string("E_X")), "", unread}, false),
      judge_wsl({works, "", unread}, false),
      judge_wsl({missing, "", false}, false),
      judge_wsl({failed, "", false}, false),
      judge_wsl({missing, "", unread}, false),
      judge_wsl({failed, "exit status 1", unread}, false),
  };
  // The spaces around short words keep them from matching inside names or paths. The durations
  // catch units left in English, such as the 30 min and 2 h that 1800 and 7200 seconds would give,
  // and the final ", " catches an English list separator.
  const std::vector<std::string> english = {"the ", " is ", " not ", " of ", " on ", " and ", "could", "profile",
                                            "private", "public", "domain", "listen", "sleep", "30 min", "2 h", "90 s", ", "};
  for (const Check& check : outcomes) {
    for (const std::string& text : {check.summary, check.fix}) {
      // An ok verdict usually has no fix, and an empty text would fail has_cjk.
      if (text.empty()) continue;
      // Needed beside the word list: a text of numbers or raw error codes alone contains none of
      // the English words, yet is no Chinese sentence.
      EXPECT_TRUE(has_cjk(text)) << check.id << ": " << text;
      for (const std::string& word : english) EXPECT_FALSE(text.contains(word)) << check.id << ": " << word << " in " << text;
    }
  }
}

// A warning is hidden when its cause is among the warnings, and the rest keep their order. Hiding
// reaches through the chain: with wsl, docker and node given, node goes as well, although the
// docker warning it depends on is not shown itself. Without a cause in the list, as in the row
// with Docker up, the same warnings all stay.
TEST(NodeChecks, DependentWarningsAreNotShownBesideTheirCause) {
  const struct {
    const char* what;
    std::vector<std::string> warnings;
    std::vector<std::string> shown;
  } cases[] = {
      {"Docker down hides ports, node and firewall",
       {"docker", "node", "ports", "ports_bound", "firewall_inbound", "third_party_firewall", "sleep"},
       {"docker", "sleep"}},
      {"docker-users hides Docker down and what is behind it", {"docker", "ports", "docker_access", "firewall_inbound"},
       {"docker_access"}},
      {"broken WSL is the cause of Docker down", {"wsl", "docker", "node"}, {"wsl"}},
      {"with Docker up, each shows", {"ports_bound", "firewall_inbound", "restart_pending"},
       {"ports_bound", "firewall_inbound", "restart_pending"}},
      {"independent ones stay beside Docker down", {"docker", "sleep", "restart_pending"},
       {"docker", "sleep", "restart_pending"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(without_dependent(c.warnings), c.shown) << c.what;
}

// One LastingWarnings goes through all the rows, so each depends on those before it and a row
// cannot be moved or removed alone.
TEST(NodeChecks, AWarningMustLastTwoRounds) {
  LastingWarnings lasting;
  const struct {
    std::vector<std::string> round;
    // The warnings found in both this round and the one before. In the third round ports_bound
    // joins sleep, as it was first seen in the second.
    std::vector<std::string> lasting;
    // Those that lasted in this round but not yet in the one before, so a warning that stays gives
    // a balloon once, and gives another only after it has gone and lasted again.
    std::vector<std::string> fresh;
  } rounds[] = {
      {{"sleep"}, {}, {}},                                  // once: held back
      {{"sleep", "ports_bound"}, {"sleep"}, {"sleep"}},     // twice: shown, a balloon
      {{"sleep", "ports_bound"}, {"sleep", "ports_bound"}, {"ports_bound"}},
      {{"sleep"}, {"sleep"}, {}},                           // still there: no new balloon
      {{}, {}, {}},                                         // gone at once
      {{"sleep"}, {}, {}},                                  // back: must last again
      {{"sleep"}, {"sleep"}, {"sleep"}},
      {{"ports_bound"}, {}, {}},                            // a different one starts afresh
  };
  // Counts from zero and serves only the failure messages, as the rows have no names.
  int n = 0;
  for (const auto& r : rounds) {
    // update() has to come first: it takes in the round, and fresh() then answers for that latest
    // round.
    EXPECT_EQ(lasting.update(r.round), r.lasting) << "round " << n;
    EXPECT_EQ(lasting.fresh(), r.fresh) << "round " << n;
    ++n;
  }
}

}  // namespace
}  // namespace tallowmere::launcher
