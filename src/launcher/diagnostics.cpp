#include "launcher/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "agent/config.hpp"
#include "agent/http_url.hpp"
#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/net.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "launcher/text_file.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

constexpr std::size_t kLogLineLimit = 2 * 1024;
constexpr std::size_t kToolLimit = 64 * 1024;
constexpr std::string_view kAgentClaimLabel = "Claim code:";
constexpr std::string_view kMaskedCode = "[claim code]";
constexpr std::string_view kMaskedSecret = "[secret]";
constexpr std::string_view kMaskedProfile = "%USERPROFILE%";
// Shorter texts are no secrets worth masking: they would mask ordinary words.
constexpr std::size_t kShortestMasked = 4;

// What a claim code follows on a line: the agent's label, and the
// launcher's own in either language (the state that --status wrote).
std::vector<std::string> claim_labels() {
  std::vector<std::string> labels{std::string(kAgentClaimLabel)};
  for (const Language language : {Language::english, Language::chinese}) {
    const std::string_view line = text_in(language, Text::claim_code_line);
    labels.emplace_back(strings::trim_space(line.substr(0, line.find("{1}"))));
  }
  return labels;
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

bool public_ipv6(const std::array<std::uint8_t, 16>& a) {
  const auto zero = [&a](std::size_t from, std::size_t to) {
    return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
  };
  // An IPv4 address carried in IPv6 is as public as it is: mapped
  // (::ffff:a.b.c.d), compatible (::a.b.c.d, and so :: and ::1) and
  // translated by NAT64 (64:ff9b::a.b.c.d).
  const bool mapped = zero(0, 10) && a[10] == 0xFF && a[11] == 0xFF;
  const bool nat64 = a[0] == 0 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B;
  if (mapped || zero(0, 12) || (nat64 && zero(4, 12))) return public_ipv4({a[12], a[13], a[14], a[15]});
  // A network's own NAT64 prefix (64:ff9b:1::/48) puts the IPv4 address
  // where that network chooses: taken as public.
  if (nat64 && a[4] == 0 && a[5] == 1) return true;
  return (a[0] & 0xE0) == 0x20;  // global unicast
}

bool address_char(char c) { return ascii::is_hex_digit(c) || c == ':' || c == '.'; }
bool word_char(char c) { return ascii::is_alpha(c) || ascii::is_digit(c); }

// Whether the text before `at` labels what follows as a version
// ("Kernel Version: 5.15.133.1", "WSL version 2.0.14.0").
bool labelled_version(std::string_view text, std::size_t at) {
  constexpr std::string_view kLabel = "version";
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == ':' || text[at - 1] == '=')) --at;
  return at >= kLabel.size() && ascii::iequals(text.substr(at - kLabel.size(), kLabel.size()), kLabel);
}

// An address that begins at `at`: how long it is, and what the report shows
// for it. Whatever stands around it, only what parses as a whole counts: a
// dotted quad, maybe followed by ":port", or an IPv6 address.
struct Found {
  std::size_t size;
  std::string shown;
};

std::optional<Found> address_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && address_char(text[end])) ++end;
  std::string_view run = text.substr(at, end - at);
  // What runs on into a word is none ("afdd53b", "1.2.3.4x").
  const auto ends_word = [&](std::string_view found) {
    const std::size_t after = at + found.size();
    return after == text.size() || !word_char(text[after]);
  };
  // Dots that end a sentence, a colon that ends a phrase ("… ::1: refused").
  while (run.ends_with('.')) run.remove_suffix(1);
  if (run.find(':') != std::string_view::npos) {
    std::string_view v6 = run;
    if (v6.ends_with(':') && !v6.ends_with("::")) v6.remove_suffix(1);
    const auto address = v6.find(':') != std::string_view::npos ? net::parse_ip(v6) : std::nullopt;
    if (address && ends_word(v6)) {
      return Found{v6.size(), public_ipv6(address->bytes) ? "[public IPv6]" : std::string(v6)};
    }
  }
  const std::string_view quad_text = run.substr(0, run.find(':'));
  const auto quad = ascii::parse_ipv4(quad_text);
  if (!quad || !ends_word(quad_text)) return std::nullopt;
  // A version with four parts is no address: "5.15.133.1-microsoft-standard-WSL2".
  const std::size_t after = at + quad_text.size();
  const bool suffixed = after + 1 < text.size() && (text[after] == '-' || text[after] == '+') &&
                        ascii::is_alpha(text[after + 1]);
  if (suffixed || labelled_version(text, at)) return Found{quad_text.size(), std::string(quad_text)};
  return Found{quad_text.size(), public_ipv4(*quad) ? "[public IPv4]" : std::string(quad_text)};
}

std::string mask_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // An address starts where no word or number does: after a blank, a
    // bracket, "ip:" or "addr=", a character that is not ASCII.
    const bool starts = i == 0 || !(word_char(text[i - 1]) || text[i - 1] == '.');
    if (starts && address_char(text[i])) {
      if (const auto found = address_at(text, i)) {
        out += found->shown;
        i += found->size;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// `text` with each `what` (in any letter case) replaced by `with`; when
// `whole_name`, only where no further name character follows
// (C:\Users\al is not the start of C:\Users\alice).
std::string replace_ignoring_case(std::string_view text, std::string_view what, std::string_view with,
                                  bool whole_name = false) {
  const auto name_continues = [&](std::size_t after) {
    if (after == text.size()) return false;
    const char c = text[after];
    return word_char(c) || c == '.' || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + what.size() <= text.size() && ascii::iequals(text.substr(i, what.size()), what) &&
        !(whole_name && name_continues(i + what.size()))) {
      out += with;
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// `dir` as it appears in reports: as the system writes it, with forward
// slashes, and with its backslashes escaped (as in JSON).
std::vector<std::string> spellings(std::string_view dir) {
  while (dir.ends_with('\\') || dir.ends_with('/')) dir.remove_suffix(1);
  std::string forward;
  std::string escaped;
  for (const char c : dir) {
    forward += c == '\\' ? '/' : c;
    escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return {std::string(dir), forward, escaped};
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

void section(std::string& out, std::string_view title, std::string_view body) {
  out += "\n== ";
  out += title;
  out += " ==\n";
  out += body;
  // Ends the body with a newline so that the next heading starts on a line of its own.
  if (!body.empty() && body.back() != '\n') out += '\n';
}

}  // namespace

std::string mask(std::string_view text, const Secrets& secrets) {
  std::string out;
  static const std::vector<std::string> labels = claim_labels();
  // Every claim code the log ever printed, known to us or not.
  for (const std::string_view line : split_lines(text)) {
    const auto label = std::ranges::find_if(
        labels, [line](const std::string& each) { return line.find(each) != std::string_view::npos; });
    if (label == labels.end()) {
      out += line;
    } else {
      out += line.substr(0, line.find(*label) + label->size());
      if (label->ends_with(':')) out += " ";  // not after a full-width colon
      out += kMaskedCode;
    }
    out += '\n';
  }
  if (!text.ends_with('\n') && !out.empty()) out.pop_back();
  const auto replace_each = [&out](const std::vector<std::string>& texts, std::string_view with) {
    for (const std::string& each : texts) {
      const std::string_view trimmed = strings::trim_space(each);
      if (trimmed.size() >= kShortestMasked) out = replace_ignoring_case(out, trimmed, with);
    }
  };
  replace_each(secrets.hidden, kMaskedSecret);
  replace_each(secrets.claim_codes, kMaskedCode);
  std::vector<std::string> profiles;
  for (const std::string& dir : secrets.profile_dirs) {
    for (std::string& spelling : spellings(dir)) profiles.push_back(std::move(spelling));
  }
  // A longer spelling first, so that a shorter one (the short 8.3 form, a
  // prefix) cannot take a piece of it.
  std::ranges::sort(profiles, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : profiles) {
    if (dir.size() >= kShortestMasked) out = replace_ignoring_case(out, dir, kMaskedProfile, true);
  }
  return mask_addresses(out);
}

std::vector<std::string> config_secrets(const std::string& path) {
  std::vector<std::string> secrets;
  const auto config = agent::LoadConfig(path);
  if (!config) return secrets;
  if (auto token = config->Token(); token && !token->empty()) secrets.push_back(std::move(*token));
  if (const auto server = agent::Url::parse(config->Server)) {
    if (const auto credentials = server->credentials(); credentials && !credentials->second.empty()) {
      secrets.push_back(credentials->second);
      // As written in the address too, percent-encoded.
      const std::string& userinfo = *server->userinfo();
      secrets.push_back(userinfo.substr(userinfo.find(':') + 1));
    }
  }
  return secrets;
}

std::string config_section(const std::string& path) {
  auto content = fs::read_file_if_exists(path);
  if (!content) return path + ": " + content.error().message() + "\n";
  if (!*content) return say(Text::report_config_missing, {path}) + "\n";
  auto config = agent::LoadConfig(path);
  if (!config) return say(Text::report_config_unread, {path, config.error().message()}) + "\n";
  std::string out = say(Text::report_config_heading, {path}) + "\n";
  const bool token = !config->AgentTokenSealed.empty();
  const bool key = !config->CommandPublicKey.empty();
  config->AgentTokenSealed.clear();
  config->CommandPublicKey.clear();
  config->Server = agent::RedactedURL(config->Server);
  out += agent::encodeConfig(*config);
  const auto present = [](bool there) { return text(there ? Text::report_present : Text::report_none); };
  out += "\n" + say(Text::report_sealed_token, {present(token)});
  out += "\n" + say(Text::report_command_key, {present(key)}) + "\n";
  return out;
}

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
    std::vector<std::string_view> file_lines = split_lines(without_bom(**content));
    for (std::string_view& line : file_lines) line = without_cr(line);
    const std::size_t take = std::min(count - lines.size(), file_lines.size());
    std::vector<std::string> older;
    for (auto line = file_lines.end() - static_cast<std::ptrdiff_t>(take); line != file_lines.end(); ++line) {
      std::string shown = strings::escape_controls(utf8::cut(*line, kLogLineLimit));
      if (line->size() > kLogLineLimit) shown += text(Text::report_line_cut);
      older.push_back(std::move(shown));
    }
    lines.insert(lines.begin(), older.begin(), older.end());
  }
  std::string out = problems;
  if (lines.empty() && problems.empty()) out += say(Text::report_nothing_logged, {current}) + "\n";
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string listeners_section(const std::vector<Listener>& listeners) {
  std::map<std::uint16_t, std::set<std::string>> by_port;
  for (const Listener& listener : listeners) {
    if (listener.port >= kFirstNodePort && listener.port <= kLastNodePort) {
      by_port[listener.port].insert(listener.address);
    }
  }
  std::string out;
  for (std::uint16_t port = kFirstNodePort; port <= kLastNodePort; ++port) {
    out += std::to_string(port) + "  ";
    const auto found = by_port.find(port);
    if (found == by_port.end()) {
      out += std::string(text(Text::report_not_listening)) + "\n";
      continue;
    }
    std::string addresses;
    for (const std::string& address : found->second) addresses += (addresses.empty() ? "" : ", ") + address;
    const bool local_only =
        std::ranges::all_of(found->second, [](const std::string& address) { return net::is_loopback(address); });
    out += addresses + "  " + std::string(text(local_only ? Text::report_local_only : Text::report_listening)) + "\n";
  }
  return out;
}

std::string tool_text(std::string_view output) {
  std::string decoded;
  if (output.find('\0') != std::string_view::npos) {
    // UTF-16LE, with or without its byte order mark.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < output.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(output[i]) |
                                            static_cast<unsigned char>(output[i + 1]) << 8));
    }
    if (!units.empty() && units.front() == 0xFEFF) units.erase(units.begin());
    decoded = utf8::from_utf16(units);
  } else {
    decoded = output;
  }
  std::string lines;
  for (const char c : decoded) {
    if (c != '\r') lines += c;
  }
  if (lines.size() <= kToolLimit) return lines;
  return std::string(utf8::cut(lines, kToolLimit)) + "\n" + std::string(text(Text::report_output_cut)) + "\n";
}

std::string diagnostics_report(const DiagnosticsSources& sources, std::int64_t now) {
  std::string out = std::string(text(Text::report_title)) + "\n";
  out += say(Text::report_written, {local_date_time(now)}) + "\n";
  out += std::string(text(Text::report_masked)) + "\n";
  section(out, text(Text::report_checks), sources.checks);
  std::string versions;
  for (const std::string& line : sources.versions) versions += line + "\n";
  section(out, text(Text::report_versions), versions);
  section(out, text(Text::report_state), sources.state);
  section(out, "agent.json", config_section(sources.config_path));
  section(out, say(Text::report_listeners, {std::to_string(kFirstNodePort), std::to_string(kLastNodePort)}),
          sources.listeners_unread.empty() ? listeners_section(sources.listeners)
                                           : say(Text::report_unread, {sources.listeners_unread}) + "\n");
  for (const ToolOutput& tool : sources.tools) section(out, tool.command, tool_text(tool.output));
  section(out, say(Text::report_log, {std::to_string(kReportLogLines)}), log_section(sources.log_dir, kReportLogLines));
  const std::string masked =
      crlf_lines(mask(out, {.claim_codes = sources.claim_codes,
                            .hidden = config_secrets(sources.config_path),
                            .profile_dirs = sources.profile_dirs}));
  const std::string cut_note = "\r\n" + std::string(text(Text::report_cut)) + "\r\n";
  if (kUtf8Bom.size() + masked.size() <= kReportLimit) return std::string(kUtf8Bom) + masked;
  std::string_view kept = utf8::cut(masked, kReportLimit - kUtf8Bom.size() - cut_note.size());
  if (kept.ends_with('\r')) kept.remove_suffix(1);  // no CR without its LF
  return std::string(kUtf8Bom) + std::string(kept) + cut_note;
}

}  // namespace tallowmere::launcher
