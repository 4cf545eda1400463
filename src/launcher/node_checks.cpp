#include "launcher/node_checks.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr unsigned kNodePortCount = kLastNodePort - kFirstNodePort + 1;
constexpr unsigned kAllNodePorts = (1u << kNodePortCount) - 1;

// The owner's texts that more than one check uses.
constexpr char kOpenPortsFix[] =
    "Allow incoming TCP ports 31400-31409: Windows Security > Firewall & network protection > Advanced settings > "
    "Inbound Rules > New Rule > Port, TCP, 31400-31409, Allow the connection, on the Private and Public profiles "
    "(or reinstall Tallowmere Agent with FIREWALL=1, which adds that rule).";
constexpr char kDockerUsersFix[] =
    "An administrator adds you to the docker-users group (Computer Management > Local Users and Groups > Groups > "
    "docker-users > Add, or in an administrator command prompt: net localgroup docker-users \"%USERNAME%\" /add); "
    "then sign out of Windows and in again.";

Check make(std::string_view id, Verdict verdict, std::string summary, std::string fix = {}) {
  return {std::string(id), verdict, std::move(summary), std::move(fix)};
}

Check unknown(std::string_view id, std::string_view what, const std::string& why) {
  return make(id, Verdict::unknown, std::string(what) + " could not be read: " + why);
}

std::optional<unsigned> port_number(std::string_view text) {
  const auto value = ascii::parse_decimal<unsigned>(strings::trim_space(text));
  if (!value || *value > 65535) return std::nullopt;
  return value;
}

unsigned node_ports_between(unsigned first, unsigned last) {
  unsigned bits = 0;
  for (unsigned port = std::max<unsigned>(first, kFirstNodePort); port <= std::min<unsigned>(last, kLastNodePort);
       ++port) {
    bits |= 1u << (port - kFirstNodePort);
  }
  return bits;
}

std::string profile_name(unsigned type) {
  switch (type) {
    case kDomainProfile: return "domain";
    case kPrivateProfile: return "private";
    case kPublicProfile: return "public";
  }
  return "profile " + std::to_string(type);
}

/// A rule for one program covers the node's ports only when that program is
/// Docker's backend, which receives the node's connections.
bool rule_reaches_node(const FirewallRule& rule) {
  if (strings::is_blank(rule.application)) return true;
  const std::string_view app = rule.application;
  const auto slash = app.find_last_of("\\/");
  return ascii::iequals(slash == std::string_view::npos ? app : app.substr(slash + 1), "com.docker.backend.exe");
}

std::string minutes_text(std::uint32_t seconds) {
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

bool windows_own(const SecurityProduct& product) {
  return ascii::iequals(std::string_view(product.path).substr(0, 16), "windowsdefender:") ||
         product.name.find("Windows Defender") != std::string::npos ||
         product.name.find("Microsoft Defender") != std::string::npos;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

}  // namespace

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::problem: return "problem";
    case Verdict::unknown: return "unknown";
  }
  return "unknown";
}

unsigned node_ports_named(std::string_view local_ports) {
  if (strings::is_blank(local_ports)) return kAllNodePorts;
  unsigned bits = 0;
  while (true) {
    const auto comma = local_ports.find(',');
    const std::string_view item = strings::trim_space(local_ports.substr(0, comma));
    if (item == "*" || ascii::iequals(item, "any")) return kAllNodePorts;
    const auto dash = item.find('-');
    const auto first = port_number(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : port_number(item.substr(dash + 1));
    if (first && last && *first <= *last) bits |= node_ports_between(*first, *last);
    if (comma == std::string_view::npos) return bits;
    local_ports.remove_prefix(comma + 1);
  }
}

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
    i = last + 1;
  }
  return out;
}

unsigned silent_node_ports(const std::vector<Listener>& listeners) {
  unsigned listening = 0;
  for (const Listener& listener : listeners) {
    if (listener.port < kFirstNodePort || listener.port > kLastNodePort) continue;
    const bool takes_ipv4_loopback = listener.address.find(':') == std::string::npos &&
                                     (listener.address == "0.0.0.0" || net::is_loopback(listener.address));
    if (takes_ipv4_loopback) listening |= 1u << (listener.port - kFirstNodePort);
  }
  return kAllNodePorts & ~listening;
}

bool product_enabled(std::uint32_t state) { return (state & 0x1000) != 0; }

Check judge_ports_bound(const Reading<std::vector<Listener>>& listeners) {
  if (!listeners) return unknown(kPortsBoundCheck, "The node's listeners", listeners.error());
  std::map<std::uint16_t, bool> reachable;  // port -> some bind is not loopback
  for (const Listener& listener : *listeners) {
    if (listener.port < kFirstNodePort || listener.port > kLastNodePort) continue;
    reachable[listener.port] = reachable[listener.port] || !net::is_loopback(listener.address);
  }
  unsigned local_only = 0;
  for (const auto& [port, open] : reachable) {
    if (!open) local_only |= 1u << (port - kFirstNodePort);
  }
  if (local_only != 0) {
    return make(kPortsBoundCheck, Verdict::problem,
                "Ports " + node_ports_text(local_only) +
                    " listen on this PC only (127.0.0.1 or ::1): other computers cannot reach them",
                "The node's container publishes its ports to this PC only. In Docker Desktop, remove the node's "
                "container and let the Pi Network app create it again, or publish 31400-31409 on all addresses "
                "(-p 31400-31409:31400-31409, without 127.0.0.1:).");
  }
  if (reachable.empty()) {
    return make(kPortsBoundCheck, Verdict::ok, "None of ports 31400-31409 listens now; none is bound to this PC only");
  }
  return make(kPortsBoundCheck, Verdict::ok,
              std::to_string(reachable.size()) + " of the node's ports listen, all on addresses other computers reach");
}

Check judge_firewall(const Reading<FirewallFacts>& firewall) {
  if (!firewall) return unknown(kFirewallCheck, "Windows Defender Firewall", firewall.error());
  if (firewall->active_profiles == 0) {
    return make(kFirewallCheck, Verdict::unknown, "Windows Defender Firewall names no active network profile");
  }
  std::vector<std::string> off, open;
  for (const unsigned type : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    if ((firewall->active_profiles & type) == 0) continue;
    const auto profile =
        std::ranges::find_if(firewall->profiles, [type](const FirewallProfile& p) { return p.type == type; });
    if (profile == firewall->profiles.end()) {
      return make(kFirewallCheck, Verdict::unknown,
                  "The firewall's settings for the active " + profile_name(type) + " profile could not be read");
    }
    if (!profile->enabled) {
      off.push_back(profile_name(type));
      continue;
    }
    if (profile->block_all_inbound) {
      return make(kFirewallCheck, Verdict::problem,
                  "Windows Defender Firewall blocks all incoming connections on the active " + profile_name(type) +
                      " profile",
                  "Windows Security > Firewall & network protection > the " + profile_name(type) +
                      " network: turn off \"Blocks all incoming connections\".");
    }
    // Windows always has rules of its own: none at all means they were not read.
    if (firewall->rules.empty()) {
      return make(kFirewallCheck, Verdict::unknown, "Windows Defender Firewall's rules could not be read (none came)");
    }
    unsigned allowed = profile->default_inbound_allow ? kAllNodePorts : 0;
    unsigned blocked = 0;
    std::string blocker;
    for (const FirewallRule& rule : firewall->rules) {
      if (!rule.enabled || !rule.inbound || (rule.profiles & type) == 0) continue;
      if (rule.protocol != kProtocolTcp && rule.protocol != kProtocolAny) continue;
      if (!rule_reaches_node(rule)) continue;
      const unsigned named = node_ports_named(rule.local_ports);
      if (rule.allow) {
        allowed |= named;
      } else if (named != 0) {
        blocked |= named;
        if (blocker.empty()) blocker = rule.name;
      }
    }
    // A block rule wins over every allow rule.
    if (blocked != 0) {
      return make(kFirewallCheck, Verdict::problem,
                  "The firewall rule \"" + blocker + "\" blocks incoming TCP " + node_ports_text(blocked) + " on the " +
                      profile_name(type) + " profile",
                  "Windows Security > Firewall & network protection > Advanced settings > Inbound Rules: disable or "
                  "delete the rule \"" + blocker + "\" (block rules win over allow rules).");
    }
    if (allowed != kAllNodePorts) {
      const std::string missing = node_ports_text(kAllNodePorts & ~allowed);
      return make(kFirewallCheck, Verdict::problem,
                  "No inbound allow rule for TCP " + missing + " on the active " + profile_name(type) + " profile",
                  kOpenPortsFix);
    }
    open.push_back(profile_name(type));
  }
  std::string summary;
  if (!open.empty()) summary = "Incoming TCP 31400-31409 is allowed on the active " + joined(open) + " profile";
  if (!off.empty()) {
    summary += (summary.empty() ? "" : "; ") + std::string("Windows Defender Firewall is off on the active ") +
               joined(off) + " profile";
  }
  return make(kFirewallCheck, Verdict::ok, summary);
}

Check judge_third_party_firewall(const Reading<std::vector<SecurityProduct>>& products) {
  if (!products) return unknown(kThirdPartyFirewallCheck, "Windows Security Center", products.error());
  std::vector<std::string> firewalls, antivirus;
  for (const SecurityProduct& product : *products) {
    if (windows_own(product) || !product_enabled(product.state)) continue;
    (product.firewall ? firewalls : antivirus).push_back(product.name);
  }
  if (!firewalls.empty()) {
    // Its rules are its own: nothing here can tell whether it lets the node in.
    return make(kThirdPartyFirewallCheck, Verdict::unknown,
                "Another firewall is on (" + joined(firewalls) + "); its rules cannot be read here",
                "In " + joined(firewalls) +
                    ", allow incoming TCP ports 31400-31409 (or Docker Desktop) on your home network.");
  }
  if (!antivirus.empty()) {
    return make(kThirdPartyFirewallCheck, Verdict::ok,
                "No other firewall is registered; antivirus on: " + joined(antivirus));
  }
  return make(kThirdPartyFirewallCheck, Verdict::ok, "No other firewall is registered with Windows Security Center");
}

Check judge_sleep(const Reading<PowerFacts>& power) {
  if (!power) return unknown(kSleepCheck, "The power plan", power.error());
  const bool battery = power->has_battery.value_or(true);
  struct Timeout {
    const std::optional<std::uint32_t>& value;
    const char* what;
    bool matters;
  };
  const Timeout timeouts[] = {{power->ac_sleep, "sleeps after %s when plugged in", true},
                              {power->dc_sleep, "sleeps after %s on battery", battery},
                              {power->ac_hibernate, "hibernates after %s when plugged in", true},
                              {power->dc_hibernate, "hibernates after %s on battery", battery}};
  std::vector<std::string> found;
  bool unread = false;
  for (const Timeout& timeout : timeouts) {
    if (!timeout.matters) continue;
    if (!timeout.value) {
      unread = true;
    } else if (*timeout.value != 0) {
      std::string text = timeout.what;
      text.replace(text.find("%s"), 2, minutes_text(*timeout.value));
      found.push_back(text);
    }
  }
  if (!found.empty()) {
    return make(kSleepCheck, Verdict::problem, "The PC " + joined(found) + ": the node stops while it sleeps",
                "Set sleep and hibernation to Never: Settings > System > Power (& battery, or & sleep) > Sleep; "
                "or in a command prompt: powercfg /change standby-timeout-ac 0 and powercfg /change "
                "hibernate-timeout-ac 0 (-dc for battery).");
  }
  if (unread) return unknown(kSleepCheck, "The power plan's sleep timeouts", power->unread);
  return make(kSleepCheck, Verdict::ok, "The active power plan never puts the PC to sleep or hibernation");
}

Check judge_restart(const Reading<RestartFacts>& restart) {
  if (!restart) return unknown(kRestartCheck, "Windows' pending-restart flags", restart.error());
  std::vector<std::string> who;
  if (restart->windows_update) who.emplace_back("Windows Update");
  if (restart->component_servicing) who.emplace_back("an installed update or feature");
  if (who.empty()) return make(kRestartCheck, Verdict::ok, "No restart is pending");
  return make(kRestartCheck, Verdict::problem, "A restart is pending (" + joined(who) + "): Windows may restart soon",
              "Restart the PC when it suits you. So that Docker Desktop, the Pi Network app and this agent start "
              "again by themselves after an update restart, turn on Settings > Accounts > Sign-in options > \"Use my "
              "sign-in info to automatically finish setting up after an update\".");
}

Check judge_docker_access(const DockerFacts& docker) {
  if (!docker.pipe) return unknown(kDockerAccessCheck, "Docker's engine pipe", docker.pipe.error());
  const bool not_member = docker.docker_users && *docker.docker_users == GroupMembership::not_member;
  switch (*docker.pipe) {
    case EnginePipe::answers:
      return make(kDockerAccessCheck, Verdict::ok, "Docker's engine answers for this user");
    case EnginePipe::denied:
      if (not_member || !docker.docker_users) {
        return make(kDockerAccessCheck, Verdict::problem,
                    "Docker's engine refuses this user, who is not in the docker-users group", kDockerUsersFix);
      }
      return make(kDockerAccessCheck, Verdict::problem, "Docker's engine refuses this user",
                  "Quit Docker Desktop and start it again; if that does not help, sign out of Windows and in again.");
    case EnginePipe::absent:
      break;
  }
  if (!docker.desktop_installed) {
    return make(kDockerAccessCheck, Verdict::problem, "Docker Desktop is not installed",
                "Install Docker Desktop from docker.com (with the WSL 2 backend), start it once and accept its "
                "terms; the Pi Network app runs the node in it.");
  }
  if (not_member) {
    return make(kDockerAccessCheck, Verdict::problem,
                "This user is not in the docker-users group: Docker's engine will refuse it", kDockerUsersFix);
  }
  return make(kDockerAccessCheck, Verdict::unknown,
              "Docker's engine is not running, so whether it lets this user in could not be tried",
              "Start Docker Desktop.");
}

Check judge_wsl(const WslFacts& wsl, bool docker_answers) {
  if (docker_answers) return make(kWslCheck, Verdict::ok, "Docker's engine answers, so WSL is not in its way");
  if (!wsl.state) return unknown(kWslCheck, "WSL's state", wsl.state.error());
  if (*wsl.state == WslState::works) return make(kWslCheck, Verdict::ok, "WSL works (wsl --status ended with 0)");
  if (wsl.virtualization_firmware && !*wsl.virtualization_firmware) {
    return make(kWslCheck, Verdict::problem,
                std::string(*wsl.state == WslState::missing ? "WSL is not installed, and v" : "WSL does not start, and v") +
                    "irtualization is turned off in the PC's firmware: WSL 2 and Docker Desktop need it",
                "Restart into the PC's firmware settings (UEFI or BIOS; Settings > System > Recovery > Advanced "
                "start-up) and turn on virtualization (Intel VT-x, or AMD-V / SVM).");
  }
  if (*wsl.state == WslState::missing) {
    return make(kWslCheck, Verdict::problem, "WSL is not installed: Docker Desktop's WSL 2 backend needs it",
                "In an administrator PowerShell: wsl --install, then restart the PC.");
  }
  return make(kWslCheck, Verdict::problem, "WSL does not start (wsl --status: " + wsl.exit_text + ")",
              "In an administrator PowerShell: wsl --update, then wsl --shutdown. If it still fails, turn on "
              "\"Virtual Machine Platform\" and \"Windows Subsystem for Linux\" in Windows Features and restart.");
}

std::vector<Check> judge(const NodeFacts& facts) {
  const bool docker_answers = facts.docker.pipe && *facts.docker.pipe == EnginePipe::answers;
  return {judge_ports_bound(facts.listeners),
          judge_firewall(facts.firewall),
          judge_third_party_firewall(facts.security_products),
          judge_sleep(facts.power),
          judge_restart(facts.restart),
          judge_docker_access(facts.docker),
          judge_wsl(facts.wsl, docker_answers)};
}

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
    out += std::string(verdict_name(check.verdict)) + "  " + check.id + ": " + check.summary + "\n";
    if (!check.fix.empty()) out += "    fix: " + check.fix + "\n";
  }
  return out;
}

int checks_exit_status(const std::vector<Check>& checks) {
  return std::ranges::any_of(checks, [](const Check& c) { return c.verdict == Verdict::problem; }) ? 1 : 0;
}

std::vector<std::string> without_dependent(const std::vector<std::string>& warnings) {
  // Each warning, and the warnings that cause it when they are there too.
  static const std::map<std::string_view, std::vector<std::string_view>> kCauses = [] {
    const std::vector<std::string_view> docker_causes = {kDockerAccessCheck, kWslCheck};
    const std::vector<std::string_view> behind_docker = {kDockerDownWarning, kDockerAccessCheck, kWslCheck};
    return std::map<std::string_view, std::vector<std::string_view>>{
        {kDockerDownWarning, docker_causes},    {kNodeDownWarning, behind_docker},
        {kPortsDownWarning, behind_docker},     {kPortsBoundCheck, behind_docker},
        {kFirewallCheck, behind_docker},        {kThirdPartyFirewallCheck, behind_docker}};
  }();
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

std::vector<std::string> LastingWarnings::update(const std::vector<std::string>& warnings) {
  std::vector<std::string> lasting;
  fresh_.clear();
  for (const std::string& warning : warnings) {
    if (std::ranges::find(previous_, warning) == previous_.end()) continue;
    lasting.push_back(warning);
    if (std::ranges::find(lasting_, warning) == lasting_.end()) fresh_.push_back(warning);
  }
  previous_ = warnings;
  lasting_ = lasting;
  return lasting;
}

}  // namespace tallowmere::launcher
