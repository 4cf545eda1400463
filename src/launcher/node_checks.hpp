// Local checks of what most often keeps a Pi Node from being reached or from
// running: each reads facts of this PC (the platform part gathers them, never
// changing anything and never needing administrator rights) and judges them
// here, so that the judgement is the same everywhere and tested as tables.
//
//   NodeFacts facts = read_node_facts();          // node_checks_windows.hpp
//   std::vector<Check> checks = judge(facts);     // ports_bound first, wsl last
//   print(checks_json(checks));                   // [{"id":...,"verdict":...}]
//
// A fact that could not be read is an error text, and a check that rests on
// it says "unknown" with that reason: nothing is called ok unless it was
// looked at.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/diagnostics.hpp"

namespace tallowmere::launcher {

enum class Verdict { ok, problem, unknown };
/// "ok", "problem", "unknown": the word in JSON, whatever the language.
std::string_view verdict_name(Verdict verdict);
/// The verdict in the owner's language, for people.
std::string_view verdict_word(Verdict verdict);

struct Check {
  std::string id;  // one of the k*Check names below
  Verdict verdict = Verdict::unknown;
  std::string summary;  // one line, in the owner's language (texts.hpp)
  /// What the owner can do, in words in the owner's language; empty when
  /// there is nothing to do.
  std::string fix;
  bool operator==(const Check&) const = default;
};

inline constexpr char kPortsBoundCheck[] = "ports_bound";
inline constexpr char kFirewallCheck[] = "firewall_inbound";
inline constexpr char kThirdPartyFirewallCheck[] = "third_party_firewall";
inline constexpr char kSleepCheck[] = "sleep";
inline constexpr char kRestartCheck[] = "restart_pending";
inline constexpr char kDockerAccessCheck[] = "docker_access";
inline constexpr char kWslCheck[] = "wsl";

/// A fact as read, or why it could not be.
template <class T>
using Reading = std::expected<T, std::string>;

// --- Windows Defender Firewall -------------------------------------------

/// The firewall's profile types (NET_FW_PROFILE_TYPE2 bits).
enum FirewallProfileType : unsigned { kDomainProfile = 1, kPrivateProfile = 2, kPublicProfile = 4 };
inline constexpr unsigned kAllProfiles = 0x7FFFFFFF;

inline constexpr int kProtocolTcp = 6;
inline constexpr int kProtocolAny = 256;

struct FirewallProfile {
  unsigned type = 0;  // one FirewallProfileType
  bool enabled = true;
  bool block_all_inbound = false;     // "block all incoming connections", allow rules included
  bool default_inbound_allow = false;  // inbound allowed unless a rule blocks it
};

struct FirewallRule {
  std::string name;
  bool enabled = true;
  bool inbound = true;
  bool allow = true;             // false: a block rule
  int protocol = kProtocolTcp;   // kProtocolTcp, kProtocolAny, or another number
  std::string local_ports;       // "31400-31409,8080", "*", or empty for any
  unsigned profiles = kAllProfiles;
  std::string application;       // a program's path; empty for any program
};

struct FirewallFacts {
  unsigned active_profiles = 0;  // FirewallProfileType bits of the networks connected now
  std::vector<FirewallProfile> profiles;
  std::vector<FirewallRule> rules;
};

/// Which of the node's ports `local_ports` names ("*" and "" name all; an
/// unknown word such as "RPC" names none): bit i for port 31400 + i.
unsigned node_ports_named(std::string_view local_ports);

/// The node's ports in `ports` (bit i for port 31400 + i) for people, runs
/// as ranges: "31400-31403, 31405".
std::string node_ports_text(unsigned ports);

/// The node's ports (bit i for port 31400 + i) that take no connection on
/// 127.0.0.1, where the agent's heartbeat looks: no listener on 0.0.0.0 or
/// 127.0.0.0/8 (an IPv6 socket takes no IPv4 connection on Windows).
unsigned silent_node_ports(const std::vector<Listener>& listeners);

// --- Security Center ------------------------------------------------------

struct SecurityProduct {
  std::string name;
  bool firewall = false;  // false: an antivirus
  std::uint32_t state = 0;  // productState as Security Center gives it
  std::string path;         // pathToSignedProductExe
};

/// True when Security Center's productState says the product is on.
bool product_enabled(std::uint32_t state);

// --- the rest -------------------------------------------------------------

/// Seconds before the PC sleeps or hibernates; 0 for never. Nothing: the
/// value could not be read.
struct PowerFacts {
  std::optional<std::uint32_t> ac_sleep, dc_sleep, ac_hibernate, dc_hibernate;
  std::optional<bool> has_battery;  // the battery values matter only with one
  std::string unread;               // why a value is missing
};

struct RestartFacts {
  bool windows_update = false;       // Windows Update waits for a restart
  bool component_servicing = false;  // an installed update or feature does
};

enum class EnginePipe { answers, denied, absent };
enum class GroupMembership { member, not_member, no_group };

struct DockerFacts {
  bool desktop_installed = false;
  Reading<EnginePipe> pipe = EnginePipe::absent;
  Reading<GroupMembership> docker_users = GroupMembership::no_group;
};

enum class WslState {
  works,    // `wsl --status` ended with 0
  failed,   // it ended with another status
  missing,  // no wsl.exe
};

struct WslFacts {
  Reading<WslState> state = WslState::missing;
  std::string exit_text;  // for failed: "exit status 1"
  Reading<bool> virtualization_firmware = std::unexpected(std::string("not read"));
};

/// Everything the checks judge, each part as read.
struct NodeFacts {
  Reading<std::vector<Listener>> listeners;
  Reading<FirewallFacts> firewall;
  Reading<std::vector<SecurityProduct>> security_products;
  Reading<PowerFacts> power;
  Reading<RestartFacts> restart;
  DockerFacts docker;
  WslFacts wsl;
};

Check judge_ports_bound(const Reading<std::vector<Listener>>& listeners);
Check judge_firewall(const Reading<FirewallFacts>& firewall);
Check judge_third_party_firewall(const Reading<std::vector<SecurityProduct>>& products);
Check judge_sleep(const Reading<PowerFacts>& power);
Check judge_restart(const Reading<RestartFacts>& restart);
Check judge_docker_access(const DockerFacts& docker);
/// WSL matters only while Docker's engine does not answer: when it does,
/// Docker runs on whatever it needs.
Check judge_wsl(const WslFacts& wsl, bool docker_answers);

/// Every check, in the order of the ids above.
std::vector<Check> judge(const NodeFacts& facts);

/// The checks as one JSON array of {id, verdict, summary, fix}, and a line
/// feed: id and verdict are fixed words for programs, summary and fix the
/// owner's texts (as status.json's "summary" is).
std::string checks_json(const std::vector<Check>& checks);
/// The checks for people: a line per check (its verdict in the owner's
/// language, its id), its fix indented below.
std::string checks_text(const std::vector<Check>& checks);
/// 0 when no check is a problem, else 1.
int checks_exit_status(const std::vector<Check>& checks);

// --- which warnings the owner sees ----------------------------------------

/// The heartbeat's warnings, as ids beside the checks' ones.
inline constexpr char kDockerDownWarning[] = "docker";
inline constexpr char kNodeDownWarning[] = "node";
inline constexpr char kPortsDownWarning[] = "ports";

/// `warnings` without those whose cause is among them: with Docker down (or
/// its access or WSL failing), no ports, node or firewall warning on top.
std::vector<std::string> without_dependent(const std::vector<std::string>& warnings);

/// A failure turns the icon or makes a balloon only once it has lasted two
/// rounds (two runs of the checks, or two heartbeats): one bad reading, such
/// as a port probed while the node restarts, is not worth the owner's time.
class LastingWarnings {
 public:
  /// One round's warnings; returns those that were there the round before too.
  std::vector<std::string> update(const std::vector<std::string>& warnings);
  /// Of the last update's result, those that were not lasting before it.
  const std::vector<std::string>& fresh() const { return fresh_; }

 private:
  std::vector<std::string> previous_;
  std::vector<std::string> lasting_;
  std::vector<std::string> fresh_;
};

}  // namespace tallowmere::launcher
