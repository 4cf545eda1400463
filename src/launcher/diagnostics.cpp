/*
 * Builds a plain-text report from versions, state, configuration, port listeners, tool output and
 * the newest log lines. diagnostics_report() joins the sections into one string, passes the whole
 * through mask() and cuts it to size last. A missing or unreadable file becomes a line of text in
 * its section, so the rest of the report still appears. The token and the command key are taken
 * out in config_section() itself, because mask() deals with addresses and claim codes alone. No
 * state is kept between calls.
 */
#include "launcher/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "agent/config.hpp"
#include "agent/http_client.hpp"
#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr std::size_t kLogLineLimit = 2 * 1024;
constexpr std::size_t kToolLimit = 64 * 1024;
constexpr std::string_view kClaimLabel = "Claim code:";
constexpr std::string_view kMaskedCode = "[claim code]";
constexpr std::string_view kReportCut = "\n[the report is cut here: it reached 1 MiB]\n";

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to the lead byte: "é" (C3 A9) cut at 1 gives an empty view.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

using Ipv6 = std::array<std::uint8_t, 16>;

// Gives the 16 bytes in network order, or nothing if the text is not exactly one address.
// "fe80::1" has head {fe80} and tail {1}, with six zero groups put between them.
std::optional<Ipv6> parse_ipv6(std::string_view s) {
  // Groups before and after "::" (if any); the last group may be a dotted quad.
  std::vector<std::uint16_t> head, tail;
  const auto gap = s.find("::");
  // Searching from gap + 1 also refuses ":::", where the second match overlaps the first.
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  const auto read_groups = [](std::string_view part, std::vector<std::uint16_t>& groups, bool last) {
    // Nothing before or after the gap is fine, as in "::" or "::1". Wholly empty text is refused
    // later, for want of eight groups.
    if (part.empty()) return true;
    for (;;) {
      const auto colon = part.find(':');
      const std::string_view group = part.substr(0, colon);
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        const auto quad = ascii::parse_ipv4(group);
        if (!quad) return false;
        groups.push_back(static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]));
        groups.push_back(static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]));
        return true;
      }
      // An empty group means a stray colon, as in "1::2:". Four digits at most keep the value
      // within 16 bits.
      if (group.empty() || group.size() > 4) return false;
      unsigned value = 0;
      for (const char c : group) {
        const int digit = ascii::hex_digit_value(c);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      groups.push_back(static_cast<std::uint16_t>(value));
      if (colon == std::string_view::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) {
    if (!read_groups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    // The gap must stand for at least one group, so the two sides together have at most seven.
    if (!read_groups(s.substr(0, gap), head, false) || !read_groups(s.substr(gap + 2), tail, true) ||
        head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  std::vector<std::uint16_t> groups = head;
  groups.resize(8 - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  Ipv6 out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

bool public_ipv4(const std::array<std::uint8_t, 4>& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;  // this net, private, loopback, multicast+
  // The mask keeps the top two bits of the second byte, so this matches 100.64.x.x to 100.127.x.x.
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;                     // shared (carrier NAT)
  if (a[0] == 169 && a[1] == 254) return false;                             // link-local
  // The mask keeps the upper half of the second byte, so this matches 172.16.x.x to 172.31.x.x.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;                     // private
  if (a[0] == 192 && a[1] == 168) return false;                             // private
  return true;
}

bool public_ipv6(const Ipv6& a) {
  // An IPv4 address written as IPv6 (::ffff:a.b.c.d) is as public as it is.
  if (std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) && a[10] == 0xFF && a[11] == 0xFF) {
    return public_ipv4({a[12], a[13], a[14], a[15]});
  }
  // The top three bits are 001, so 2000:: to 3fff:... count as public, while ::1, fd00:: and
  // fe80:: stay readable in the report.
  return (a[0] & 0xE0) == 0x20;  // global unicast
}

bool address_char(char c) { return ascii::is_hex_digit(c) || c == ':' || c == '.'; }
bool word_char(char c) { return ascii::is_alpha(c) || ascii::is_digit(c) || c == '.' || c == ':'; }

std::string mask_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i > 0 && word_char(text[i - 1])) {
      out += text[i++];
      continue;
    }
    // The longest run of address characters here, without the dots that
    // end a sentence; it must not run on into a word.
    std::size_t end = i;
    while (end < text.size() && address_char(text[end])) ++end;
    std::size_t stop = end;
    while (stop > i && text[stop - 1] == '.') --stop;
    const bool runs_into_word = end < text.size() && ascii::is_alpha(text[end]);
    const std::string_view run = text.substr(i, stop - i);
    if (stop > i && !runs_into_word) {
      if (const auto v6 = parse_ipv6(run); v6 && run.find(':') != std::string_view::npos) {
        out += public_ipv6(*v6) ? "[public IPv6]" : std::string(run);
        i = stop;
        continue;
      }
      // A dotted quad, maybe followed by ":port".
      const std::string_view quad_text = run.substr(0, run.find(':'));
      if (const auto quad = ascii::parse_ipv4(quad_text)) {
        out += public_ipv4(*quad) ? "[public IPv4]" : std::string(quad_text);
        i += quad_text.size();
        continue;
      }
    }
    // One character is enough: the rest of a run that was no address now follows a word character,
    // so the check at the top copies it.
    out += text[i++];
  }
  return out;
}

// `what` must not be empty, or i would never advance; mask() passes at least four bytes.
std::string replace_ignoring_case(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + what.size() <= text.size() && ascii::iequals(text.substr(i, what.size()), what)) {
      out += with;
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool loopback(std::string_view address) {
  if (const auto quad = ascii::parse_ipv4(address)) return (*quad)[0] == 127;
  if (const auto v6 = parse_ipv6(address)) {
    const Ipv6 one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return *v6 == one;
  }
  return false;
}

void section(std::string& out, std::string_view title, std::string_view body) {
  out += "\n== ";
  out += title;
  out += " ==\n";
  out += body;
  // Ends the body with a newline so that the next heading starts on a line of its own.
  if (!body.empty() && body.back() != '\n') out += '\n';
}

}  // namespace

std::string mask(std::string_view text, const std::vector<std::string>& claim_codes) {
  std::string lines;
  // Every claim code the log ever printed, known to us or not.
  for (const std::string_view line : split_lines(text)) {
    // Everything after the label goes, whatever follows the code: "Claim code: X, valid 15 min"
    // becomes "Claim code: [claim code]".
    const auto label = line.find(kClaimLabel);
    if (label == std::string_view::npos) {
      lines += line;
    } else {
      lines += line.substr(0, label + kClaimLabel.size());
      lines += " ";
      lines += kMaskedCode;
    }
    lines += '\n';
  }
  // The loop ended each line with a newline, so one is taken back if the text had none at its end.
  // Empty text leaves nothing to pop.
  if (!text.ends_with('\n') && !lines.empty()) lines.pop_back();
  std::string out = mask_addresses(lines);
  for (const std::string& code : claim_codes) {
    const std::string_view trimmed = strings::trim_space(code);
    // A code too short to be one would mask ordinary words.
    if (trimmed.size() >= 4) out = replace_ignoring_case(out, trimmed, kMaskedCode);
  }
  return out;
}

std::string config_section(const std::string& path) {
  // The plain read comes first to tell an absent file, normal before registration, from one that
  // cannot be read or parsed.
  auto content = fs::read_file_if_exists(path);
  if (!content) return path + ": " + content.error().message() + "\n";
  if (!*content) return path + ": no such file (the agent has not registered yet)\n";
  auto config = agent::LoadConfig(path);
  if (!config) return path + ": does not read: " + config.error().message() + "\n";
  std::string out = path + " (the sealed agent token and the command key are left out):\n";
  // Both flags are taken before the fields are cleared, so the report can still say whether each
  // was present. The clearing touches the loaded copy; nothing is written back to the file.
  const bool token = !config->AgentTokenSealed.empty();
  const bool key = !config->CommandPublicKey.empty();
  config->AgentTokenSealed.clear();
  config->CommandPublicKey.clear();
  config->Server = agent::RedactedURL(config->Server);
  out += agent::encodeConfig(*config);
  out += "\nsealed agent token: ";
  out += token ? "present" : "none";
  out += "\ncommand key: ";
  out += key ? "present" : "none";
  out += "\n";
  return out;
}

// Takes the newest `count` lines, first from agent.log and then, if that is too short, from
// agent.log.1. With count 100 and 30 lines in agent.log, the last 70 of agent.log.1 are added.
std::string log_section(const std::string& dir, std::size_t count) {
  const std::string current = paths::to_utf8(paths::from_utf8(dir) / "agent.log");
  std::vector<std::string> lines;
  std::string problems;
  for (const std::string& path : {current, current + ".1"}) {
    if (lines.size() >= count) break;
    auto content = fs::read_file_if_exists(path);
    if (!content) {
      problems += path + ": " + content.error().message() + "\n";
      continue;
    }
    if (!*content) continue;
    std::vector<std::string_view> file_lines = split_lines(**content);
    const std::size_t take = std::min(count - lines.size(), file_lines.size());
    std::vector<std::string> older;
    for (auto line = file_lines.end() - static_cast<std::ptrdiff_t>(take); line != file_lines.end(); ++line) {
      // Cutting comes before escaping, so no escape is split; the shown line can therefore be
      // longer than the limit.
      std::string shown = strings::escape_controls(cut_utf8(*line, kLogLineLimit));
      if (line->size() > kLogLineLimit) shown += " [line cut]";
      older.push_back(std::move(shown));
    }
    // The second file holds older lines, so they go in front and the result reads from oldest to
    // newest.
    lines.insert(lines.begin(), older.begin(), older.end());
  }
  std::string out = problems;
  if (lines.empty() && problems.empty()) out += current + ": nothing logged yet\n";
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string listeners_section(const std::vector<Listener>& listeners) {
  // The set drops repeated addresses of a port and fixes their order.
  std::map<std::uint16_t, std::set<std::string>> by_port;
  for (const Listener& listener : listeners) {
    if (listener.port >= kFirstNodePort && listener.port <= kLastNodePort) {
      by_port[listener.port].insert(listener.address);
    }
  }
  std::string out;
  // Each port in the range gets a line, used or not. kLastNodePort must stay below 65535, or the
  // 16-bit counter would wrap to 0 and the loop would not end.
  for (std::uint16_t port = kFirstNodePort; port <= kLastNodePort; ++port) {
    out += std::to_string(port) + "  ";
    const auto found = by_port.find(port);
    if (found == by_port.end()) {
      out += "not listening\n";
      continue;
    }
    std::string addresses;
    for (const std::string& address : found->second) addresses += (addresses.empty() ? "" : ", ") + address;
    const bool local_only = std::ranges::all_of(found->second, loopback);
    out += addresses + "  " +
           (local_only ? "listening on this PC only — not reachable from other computers" : "listening") + "\n";
  }
  return out;
}

std::string tool_text(std::string_view output) {
  std::string text;
  // A zero byte is taken as the sign of UTF-16LE, where each ASCII character has one: "A" is 41
  // 00. Output without one is kept as bytes.
  if (output.find('\0') != std::string_view::npos) {
    // UTF-16LE, with or without its byte order mark.
    std::u16string units;
    // An odd last byte is half a unit and is dropped.
    for (std::size_t i = 0; i + 1 < output.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(output[i]) |
                                            static_cast<unsigned char>(output[i + 1]) << 8));
    }
    if (!units.empty() && units.front() == 0xFEFF) units.erase(units.begin());
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 10000 + F400 +
        // 200 = 1F600, in hex.
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      strings::append_utf8(text, c);
    }
  } else {
    text = output;
  }
  std::string lines;
  // Turns CRLF line ends into plain newlines.
  for (const char c : text) {
    if (c != '\r') lines += c;
  }
  if (lines.size() <= kToolLimit) return lines;
  return std::string(cut_utf8(lines, kToolLimit)) + "\n[output cut at 64 KiB]\n";
}

std::string diagnostics_report(const DiagnosticsSources& sources, std::int64_t now) {
  std::string out = "Tallowmere Agent diagnostics report\n";
  out += "Written " + local_date_time(now) + " (this PC's local time).\n";
  out += "Public IP addresses and claim codes are masked; the agent token and the command key are left out.\n";
  std::string versions;
  for (const std::string& line : sources.versions) versions += line + "\n";
  section(out, "Versions", versions);
  section(out, "State", sources.state);
  section(out, "agent.json", config_section(sources.config_path));
  section(out, "TCP listeners on ports " + std::to_string(kFirstNodePort) + "-" + std::to_string(kLastNodePort),
          listeners_section(sources.listeners));
  for (const ToolOutput& tool : sources.tools) section(out, tool.command, tool_text(tool.output));
  section(out, "Log: the last " + std::to_string(kReportLogLines) + " lines",
          log_section(sources.log_dir, kReportLogLines));
  // Masking covers the joined text, so tool output and the state section are included. It must
  // come before the cut, which could leave half an address or code that no longer matches.
  std::string masked = mask(out, sources.claim_codes);
  if (masked.size() > kReportLimit) {
    // Room for the note is taken off first, so the report with its note stays within kReportLimit.
    masked = std::string(cut_utf8(masked, kReportLimit - kReportCut.size())) + std::string(kReportCut);
  }
  return masked;
}

}  // namespace tallowmere::launcher
