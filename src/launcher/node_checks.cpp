/*
 * Turns facts that were read elsewhere into verdicts with a summary and, where there is something
 * to do, a fix, both in the owner's language. judge() runs the single checks in a fixed order; a
 * fact that could not be read leads to "unknown" rather than to a guess, unless other facts
 * already settle the check. Sets of node ports travel between the functions as bit masks, the
 * lowest bit standing for the first port. The finished checks become JSON, text or an exit status.
 * Warnings take a separate path: one function hides those that follow from others, and
 * LastingWarnings remembers earlier rounds to find those that persist.
 */
#include "launcher/node_checks.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/strings.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

// Both ends count: 31409 - 31400 + 1 = 10 ports, so the full mask is (1 << 10) - 1 = 1023. The
// count must stay below the bits of an unsigned, or the shift is undefined.
constexpr unsigned kNodePortCount = kLastNodePort - kFirstNodePort + 1;
constexpr unsigned kAllNodePorts = (1u << kNodePortCount) - 1;

Check make(std::string_view id, Verdict verdict, std::string summary, std::string fix = {}) {
  return {std::string(id), verdict, std::move(summary), std::move(fix)};
}

// For a reading that failed: the summary names what could not be read and why, and there is no
// fix.
Check unknown(std::string_view id, Text what, const std::string& why) {
  return make(id, Verdict::unknown, say(Text::check_unread, {text(what), why}));
}

// Spaces around the number are allowed; words, an empty text and numbers above 65535 give nothing,
// which callers take as "names no port".
std::optional<unsigned> port_number(std::string_view text) {
  const auto value = ascii::parse_decimal<unsigned>(strings::trim_space(text));
  if (!value || *value > 65535) return std::nullopt;
  return value;
}

// Clamping to the node's range keeps the shift small and the loop short: 31395 to 31402 sets bits
// 0 to 2, which is 7, while 80 to 443 never enters the loop and gives 0.
unsigned node_ports_between(unsigned first, unsigned last) {
  unsigned bits = 0;
  for (unsigned port = std::max<unsigned>(first, kFirstNodePort); port <= std::min<unsigned>(last, kLastNodePort);
       ++port) {
    bits |= 1u << (port - kFirstNodePort);
  }
  return bits;
}

// Expects a single profile bit; a combination of bits is shown as its number.
std::string profile_name(unsigned type) {
  switch (type) {
    case kDomainProfile: return std::string(text(Text::profile_domain));
    case kPrivateProfile: return std::string(text(Text::profile_private));
    case kPublicProfile: return std::string(text(Text::profile_public));
  }
  return say(Text::profile_other, {std::to_string(type)});
}

/// A rule for one program covers the node's ports only when that program is
/// Docker's backend, which receives the node's connections.
bool rule_reaches_node(const FirewallRule& rule) {
  // A rule that names no program applies to all of them.
  if (strings::is_blank(rule.application)) return true;
  const std::string_view app = rule.application;
  const auto slash = app.find_last_of("\\/");
  return ascii::iequals(slash == std::string_view::npos ? app : app.substr(slash + 1), "com.docker.backend.exe");
}

// Uses the largest unit that divides evenly, so nothing is rounded: 7200 gives 2 hours, 5400 gives
// 90 minutes, 90 stays 90 seconds. Zero would read as 0 hours; judge_sleep() does not pass it.
std::string minutes_text(std::uint32_t seconds) {
  if (seconds % 3600 == 0) return say(Text::hours, {std::to_string(seconds / 3600)});
  if (seconds % 60 == 0) return say(Text::minutes, {std::to_string(seconds / 60)});
  return say(Text::seconds, {std::to_string(seconds)});
}

// The path is compared by its first 16 characters, the length of "windowsdefender:"; a shorter
// path simply does not match. The name is a second way to tell, for entries with another path.
bool windows_own(const SecurityProduct& product) {
  return ascii::iequals(std::string_view(product.path).substr(0, 16), "windowsdefender:") ||
         product.name.find("Windows Defender") != std::string::npos ||
         product.name.find("Microsoft Defender") != std::string::npos;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? std::string() : std::string(text(Text::list_comma))) + part;
  return out;
}

}  // namespace

// These words are fixed for programs that read the JSON; verdict_word() gives the translated ones
// for people.
std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::problem: return "problem";
    case Verdict::unknown: return "unknown";
  }
  return "unknown";
}

// Reads a rule's port list into a mask; a blank list, "*" or "any" stands for all ports. "80,
// 31400-31402, 31409" gives 0, then 7, then 512, together 519.
unsigned node_ports_named(std::string_view local_ports) {
  if (strings::is_blank(local_ports)) return kAllNodePorts;
  unsigned bits = 0;
  while (true) {
    const auto comma = local_ports.find(',');
    const std::string_view item = strings::trim_space(local_ports.substr(0, comma));
    if (item == "*" || ascii::iequals(item, "any")) return kAllNodePorts;
    const auto dash = item.find('-');
    const auto first = port_number(item.substr(0, dash));
    // Without a dash the item is a single port, a range that ends where it starts.
    const auto last = dash == std::string_view::npos ? first : port_number(item.substr(dash + 1));
    // An item that is no number, or a range that runs backwards, adds nothing and the rest of the
    // list still counts.
    if (first && last && *first <= *last) bits |= node_ports_between(*first, *last);
    if (comma == std::string_view::npos) return bits;
    local_ports.remove_prefix(comma + 1);
  }
}

// Writes neighbouring ports as one range: the mask 519 (bits 0, 1, 2 and 9) gives "31400-31402,
// 31409". An empty mask gives an empty text.
std::string node_ports_text(unsigned ports) {
  std::string out;
  for (unsigned i = 0; i < kNodePortCount;) {
    if ((ports & (1u << i)) == 0) {
      ++i;
      continue;
    }
    unsigned last = i;
    while (last + 1 < kNodePortCount && (ports & (1u << (last + 1))) != 0) ++last;
    out += (out.empty() ? "" : ", ") + std::to_string(kFirstNodePort + i);
    if (last > i) out += "-" + std::to_string(kFirstNodePort + last);
    // Continues after the whole run, so no port of it is written twice.
    i = last + 1;
  }
  return out;
}

unsigned silent_node_ports(const std::vector<Listener>& listeners) {
  unsigned listening = 0;
  for (const Listener& listener : listeners) {
    if (listener.port < kFirstNodePort || listener.port > kLastNodePort) continue;
    // A colon marks an IPv6 address. It is ruled out first, so a listener on ::1 or :: does not
    // count as answering on IPv4.
    const bool takes_ipv4_loopback = listener.address.find(':') == std::string::npos &&
                                     (listener.address == "0.0.0.0" || net::is_loopback(listener.address));
    if (takes_ipv4_loopback) listening |= 1u << (listener.port - kFirstNodePort);
  }
  return kAllNodePorts & ~listening;
}

// One bit decides and the others are ignored: 0x41010 counts as enabled, 0x42000 does not.
bool product_enabled(std::uint32_t state) { return (state & 0x1000) != 0; }

// A port is local only when each of its listeners is on loopback; a single other address makes it
// reachable. Ports without a listener are not judged, so no listener at all is still "ok".
Check judge_ports_bound(const Reading<std::vector<Listener>>& listeners) {
  if (!listeners) return unknown(kPortsBoundCheck, Text::unread_listeners, listeners.error());
  std::map<std::uint16_t, bool> reachable;  // port -> some bind is not loopback
  for (const Listener& listener : *listeners) {
    if (listener.port < kFirstNodePort || listener.port > kLastNodePort) continue;
    // A port seen for the first time starts as false, and "or" keeps a true one, so the order of
    // the listeners does not matter.
    reachable[listener.port] = reachable[listener.port] || !net::is_loopback(listener.address);
  }
  unsigned local_only = 0;
  for (const auto& [port, open] : reachable) {
    if (!open) local_only |= 1u << (port - kFirstNodePort);
  }
  // One local-only port makes the check a problem, even when the others are reachable.
  if (local_only != 0) {
    return make(kPortsBoundCheck, Verdict::problem, say(Text::ports_local_only, {node_ports_text(local_only)}),
                say(Text::ports_local_only_fix));
  }
  if (reachable.empty()) return make(kPortsBoundCheck, Verdict::ok, say(Text::ports_none_listening));
  return make(kPortsBoundCheck, Verdict::ok, say(Text::ports_reachable, {std::to_string(reachable.size())}));
}

// Takes the active profiles one by one, and the first that blocks the node or cannot be judged
// decides the result. "ok" therefore means that every active profile among the three either lets
// all node ports in or is switched off.
Check judge_firewall(const Reading<FirewallFacts>& firewall) {
  if (!firewall) return unknown(kFirewallCheck, Text::unread_firewall, firewall.error());
  if (firewall->active_profiles == 0) return make(kFirewallCheck, Verdict::unknown, say(Text::firewall_no_profile));
  std::vector<std::string> off, open;
  for (const unsigned type : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    if ((firewall->active_profiles & type) == 0) continue;
    const auto profile =
        std::ranges::find_if(firewall->profiles, [type](const FirewallProfile& p) { return p.type == type; });
    if (profile == firewall->profiles.end()) {
      return make(kFirewallCheck, Verdict::unknown, say(Text::firewall_profile_unread, {profile_name(type)}));
    }
    // A firewall that is off blocks nothing, so the profile passes without a look at the rules;
    // the summary still names it.
    if (!profile->enabled) {
      off.push_back(profile_name(type));
      continue;
    }
    // This setting overrides allow rules, so it is tested before they are read.
    if (profile->block_all_inbound) {
      return make(kFirewallCheck, Verdict::problem, say(Text::firewall_blocks_all, {profile_name(type)}),
                  say(Text::firewall_blocks_all_fix, {profile_name(type)}));
    }
    // Windows always has rules of its own: none at all means they were not read.
    if (firewall->rules.empty()) {
      return make(kFirewallCheck, Verdict::unknown, say(Text::firewall_rules_unread));
    }
    // With inbound traffic allowed by default no allow rule is needed, and only a block rule can
    // still close a port.
    unsigned allowed = profile->default_inbound_allow ? kAllNodePorts : 0;
    unsigned blocked = 0;
    std::string blocker;
    for (const FirewallRule& rule : firewall->rules) {
      if (!rule.enabled || !rule.inbound || (rule.profiles & type) == 0) continue;
      if (rule.protocol != kProtocolTcp && rule.protocol != kProtocolAny) continue;
      if (!rule_reaches_node(rule)) continue;
      // Allow rules add up: with inbound traffic blocked by default, one rule for 31400-31404
      // gives 31, and 31405-31409 are reported as missing unless other rules name them.
      const unsigned named = node_ports_named(rule.local_ports);
      if (rule.allow) {
        allowed |= named;
      } else if (named != 0) {
        blocked |= named;
        // The ports of all block rules are gathered, but only the first such rule is named in the
        // summary and the fix.
        if (blocker.empty()) blocker = rule.name;
      }
    }
    // A block rule wins over every allow rule.
    if (blocked != 0) {
      return make(kFirewallCheck, Verdict::problem,
                  say(Text::firewall_block_rule, {blocker, node_ports_text(blocked), profile_name(type)}),
                  say(Text::firewall_block_rule_fix, {blocker}));
    }
    if (allowed != kAllNodePorts) {
      const std::string missing = node_ports_text(kAllNodePorts & ~allowed);
      return make(kFirewallCheck, Verdict::problem, say(Text::firewall_no_allow, {missing, profile_name(type)}),
                  say(Text::firewall_open_ports_fix));
    }
    open.push_back(profile_name(type));
  }
  std::string summary;
  if (!open.empty()) summary = say(Text::firewall_allowed, {joined(open)});
  if (!off.empty()) {
    summary += (summary.empty() ? std::string() : std::string(text(Text::list_separator))) +
               say(Text::firewall_off, {joined(off)});
  }
  return make(kFirewallCheck, Verdict::ok, summary);
}

// Windows' own products and switched-off ones are passed over. A firewall among the rest outweighs
// antivirus products, which alone leave the check "ok".
Check judge_third_party_firewall(const Reading<std::vector<SecurityProduct>>& products) {
  if (!products) return unknown(kThirdPartyFirewallCheck, Text::unread_security_center, products.error());
  std::vector<std::string> firewalls, antivirus;
  for (const SecurityProduct& product : *products) {
    if (windows_own(product) || !product_enabled(product.state)) continue;
    (product.firewall ? firewalls : antivirus).push_back(product.name);
  }
  if (!firewalls.empty()) {
    // Its rules are its own: nothing here can tell whether it lets the node in.
    return make(kThirdPartyFirewallCheck, Verdict::unknown, say(Text::third_party_on, {joined(firewalls)}),
                say(Text::third_party_on_fix, {joined(firewalls)}));
  }
  if (!antivirus.empty()) {
    return make(kThirdPartyFirewallCheck, Verdict::ok, say(Text::third_party_antivirus, {joined(antivirus)}));
  }
  return make(kThirdPartyFirewallCheck, Verdict::ok, say(Text::third_party_none));
}

// A timeout of 0 means never, and any other value that matters is a problem. With plugged-in sleep
// at 1800 and another timeout unread, the result is still a problem, naming 30 minutes.
Check judge_sleep(const Reading<PowerFacts>& power) {
  if (!power) return unknown(kSleepCheck, Text::unread_power_plan, power.error());
  // When it is not known whether there is a battery, the battery timeouts count too.
  const bool battery = power->has_battery.value_or(true);
  struct Timeout {
    const std::optional<std::uint32_t>& value;
    Text what;
    bool matters;
  };
  const Timeout timeouts[] = {{power->ac_sleep, Text::sleeps_plugged_in, true},
                              {power->dc_sleep, Text::sleeps_on_battery, battery},
                              {power->ac_hibernate, Text::hibernates_plugged_in, true},
                              {power->dc_hibernate, Text::hibernates_on_battery, battery}};
  std::vector<std::string> found;
  bool unread = false;
  for (const Timeout& timeout : timeouts) {
    if (!timeout.matters) continue;
    if (!timeout.value) {
      unread = true;
    } else if (*timeout.value != 0) {
      found.push_back(say(timeout.what, {minutes_text(*timeout.value)}));
    }
  }
  if (!found.empty()) {
    return make(kSleepCheck, Verdict::problem, say(Text::sleep_problem, {joined(found)}), say(Text::sleep_fix));
  }
  // Comes after the test for found timeouts: a gap in the reading must not hide a sleep that is
  // known, nor pass as "never sleeps".
  if (unread) return unknown(kSleepCheck, Text::unread_sleep_timeouts, power->unread);
  return make(kSleepCheck, Verdict::ok, say(Text::sleep_never));
}

// Both sources can wait for a restart at once, and the summary then names both.
Check judge_restart(const Reading<RestartFacts>& restart) {
  if (!restart) return unknown(kRestartCheck, Text::unread_restart_flags, restart.error());
  std::vector<std::string> who;
  if (restart->windows_update) who.emplace_back(text(Text::restart_by_update));
  if (restart->component_servicing) who.emplace_back(text(Text::restart_by_servicing));
  if (who.empty()) return make(kRestartCheck, Verdict::ok, say(Text::restart_none));
  return make(kRestartCheck, Verdict::problem, say(Text::restart_pending, {joined(who)}), say(Text::restart_fix));
}

// The engine's pipe is the strongest evidence: when it answers, installation and group membership
// no longer matter. The other facts serve to explain a refusal or a missing pipe.
Check judge_docker_access(const DockerFacts& docker) {
  if (!docker.pipe) return unknown(kDockerAccessCheck, Text::unread_engine_pipe, docker.pipe.error());
  // True only for a membership that was read; a failed reading leaves it false.
  const bool not_member = docker.docker_users && *docker.docker_users == GroupMembership::not_member;
  switch (*docker.pipe) {
    case EnginePipe::answers:
      return make(kDockerAccessCheck, Verdict::ok, say(Text::docker_answers));
    case EnginePipe::denied:
      // When access is refused and the membership is unread, the advice is the one for a
      // non-member.
      if (not_member || !docker.docker_users) {
        return make(kDockerAccessCheck, Verdict::problem, say(Text::docker_refuses_not_member),
                    say(Text::docker_users_fix));
      }
      return make(kDockerAccessCheck, Verdict::problem, say(Text::docker_refuses), say(Text::docker_refuses_fix));
    case EnginePipe::absent:
      break;
  }
  // With no pipe, the causes are tried in the order in which an owner must solve them: install
  // first, then join the group, then start Docker.
  if (!docker.desktop_installed) {
    return make(kDockerAccessCheck, Verdict::problem, say(Text::docker_not_installed),
                say(Text::docker_not_installed_fix));
  }
  if (not_member) {
    return make(kDockerAccessCheck, Verdict::problem, say(Text::docker_not_member), say(Text::docker_users_fix));
  }
  // Nothing is known to be wrong here, so the verdict stays "unknown", though it comes with
  // advice.
  return make(kDockerAccessCheck, Verdict::unknown, say(Text::docker_not_running), say(Text::docker_not_running_fix));
}

// An answering Docker settles the check before the WSL state is looked at, so even a failed WSL
// reading does no harm then.
Check judge_wsl(const WslFacts& wsl, bool docker_answers) {
  if (docker_answers) return make(kWslCheck, Verdict::ok, say(Text::wsl_docker_answers));
  if (!wsl.state) return unknown(kWslCheck, Text::unread_wsl_state, wsl.state.error());
  if (*wsl.state == WslState::works) return make(kWslCheck, Verdict::ok, say(Text::wsl_works));
  // Needs a reading that says no; an unread value falls through to the general texts. It is tested
  // before those because repairing WSL does not help while virtualization is off.
  if (wsl.virtualization_firmware && !*wsl.virtualization_firmware) {
    return make(kWslCheck, Verdict::problem,
                say(*wsl.state == WslState::missing ? Text::wsl_missing_no_virtualization
                                                    : Text::wsl_fails_no_virtualization),
                say(Text::virtualization_fix));
  }
  if (*wsl.state == WslState::missing) {
    return make(kWslCheck, Verdict::problem, say(Text::wsl_missing), say(Text::wsl_missing_fix));
  }
  return make(kWslCheck, Verdict::problem, say(Text::wsl_fails, {wsl.exit_text}), say(Text::wsl_fails_fix));
}

std::vector<Check> judge(const NodeFacts& facts) {
  // The pipe's reading must have succeeded before its value may be used.
  const bool docker_answers = facts.docker.pipe && *facts.docker.pipe == EnginePipe::answers;
  return {judge_ports_bound(facts.listeners),
          judge_firewall(facts.firewall),
          judge_third_party_firewall(facts.security_products),
          judge_sleep(facts.power),
          judge_restart(facts.restart),
          judge_docker_access(facts.docker),
          judge_wsl(facts.wsl, docker_answers)};
}

// Each check gets the same four keys, with "fix" an empty string when there is none, so a reader
// need not test for missing keys.
std::string checks_json(const std::vector<Check>& checks) {
  json::Writer w;
  w.begin_array();
  for (const Check& check : checks) {
    w.begin_object();
    w.key("id");
    w.string(check.id);
    w.key("verdict");
    w.string(verdict_name(check.verdict));
    w.key("summary");
    w.string(check.summary);
    w.key("fix");
    w.string(check.fix);
    w.end_object();
  }
  w.end_array();
  return w.take() + "\n";
}

std::string checks_text(const std::vector<Check>& checks) {
  std::string out;
  for (const Check& check : checks) {
    out += say(Text::check_line, {verdict_word(check.verdict), check.id, check.summary}) + "\n";
    if (!check.fix.empty()) out += say(Text::check_fix, {check.fix}) + "\n";
  }
  return out;
}

std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok: return text(Text::verdict_ok);
    case Verdict::problem: return text(Text::verdict_problem);
    case Verdict::unknown: break;
  }
  return text(Text::verdict_unknown);
}

// Only a problem gives 1; unknown verdicts and an empty list give 0.
int checks_exit_status(const std::vector<Check>& checks) {
  return std::ranges::any_of(checks, [](const Check& c) { return c.verdict == Verdict::problem; }) ? 1 : 0;
}

// Drops a warning when one of its causes is in the same list and keeps the order of the rest.
// Docker access, Docker down and node down together leave just Docker access. The access and WSL
// checks have no causes here, so both stay; so does a warning the table does not know.
std::vector<std::string> without_dependent(const std::vector<std::string>& warnings) {
  // Each warning, and the warnings that cause it when they are there too.
  static const std::map<std::string_view, std::vector<std::string_view>> kCauses = [] {
    const std::vector<std::string_view> docker_causes = {kDockerAccessCheck, kWslCheck};
    // Indirect causes are listed too, because the lookup goes one step and does not follow chains:
    // a failed WSL check hides "node down" even without "Docker down" between them.
    const std::vector<std::string_view> behind_docker = {kDockerDownWarning, kDockerAccessCheck, kWslCheck};
    return std::map<std::string_view, std::vector<std::string_view>>{
        {kDockerDownWarning, docker_causes},    {kNodeDownWarning, behind_docker},
        {kPortsDownWarning, behind_docker},     {kPortsBoundCheck, behind_docker},
        {kFirewallCheck, behind_docker},        {kThirdPartyFirewallCheck, behind_docker}};
  }();
  // Holds the whole input, not what is shown, so a warning that is hidden itself still hides those
  // it causes. The views point into `warnings`, which outlives the set.
  const std::set<std::string_view> present(warnings.begin(), warnings.end());
  std::vector<std::string> shown;
  for (const std::string& warning : warnings) {
    const auto causes = kCauses.find(warning);
    const bool caused =
        causes != kCauses.end() && std::ranges::any_of(causes->second, [&](std::string_view c) { return present.contains(c); });
    if (!caused) shown.push_back(warning);
  }
  return shown;
}

// A warning lasts once it is in two rounds in a row, and is fresh in the round where that becomes
// true. Rounds {a}, {a, b}, {a, b} return nothing, then a, then a and b; fresh are none, then a,
// then b. One round without a warning makes it start over.
std::vector<std::string> LastingWarnings::update(const std::vector<std::string>& warnings) {
  std::vector<std::string> lasting;
  fresh_.clear();
  for (const std::string& warning : warnings) {
    if (std::ranges::find(previous_, warning) == previous_.end()) continue;
    lasting.push_back(warning);
    if (std::ranges::find(lasting_, warning) == lasting_.end()) fresh_.push_back(warning);
  }
  // Stored after the loop, which compares with the round before. All warnings are kept here, also
  // those seen once, or none could ever last.
  previous_ = warnings;
  lasting_ = lasting;
  return lasting;
}

}  // namespace tallowmere::launcher
