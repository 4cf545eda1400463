// The diagnostics report: one UTF-8 text a user can paste into a help
// request, its headings and verdicts in the owner's language (texts.hpp), the
// values, outputs and log lines as they are. The platform part gathers what
// only the system can tell (the node checks, versions, Docker and WSL
// outputs, the port listeners); this part reads the agent's files, masks
// what must not leave the PC and writes the text.
//
// Left out or masked: the sealed agent token and the command key (never
// read into the report); the known secrets wherever they appear (the agent
// token, which a service may echo into the log, and the server's password);
// claim codes (the known ones anywhere, and every "Claim code:" line of the
// log); the user's profile folder, shown as %USERPROFILE%; and public IP
// addresses (IPv4 outside the private, loopback, link-local, shared and
// special ranges; IPv6 global unicast, 2000::/3, and IPv6 that carries a
// public IPv4 address). Version strings are no addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::launcher {

/// The most a report holds; past it the text is cut with a note.
inline constexpr std::size_t kReportLimit = 1024 * 1024;
/// How many of the log's last lines a report holds.
inline constexpr std::size_t kReportLogLines = 200;
/// The node's ports, whose listeners a report lists.
inline constexpr std::uint16_t kFirstNodePort = 31400;
inline constexpr std::uint16_t kLastNodePort = 31409;

/// One program's output for the report.
struct ToolOutput {
  std::string command;  // "docker version"
  std::string output;   // what it printed, "not found", or its error
};

/// A TCP socket listening on `port` at `address` ("0.0.0.0", "::1", ...).
struct Listener {
  std::uint16_t port = 0;
  std::string address;
};

struct DiagnosticsSources {
  std::string checks;  // the node checks as checks_text() writes them
  std::vector<std::string> versions;  // "tallowmere-agentw.exe 0.1.1", "Windows 10.0.19045"
  std::string state;                  // what --status says
  std::string config_path;            // agent.json
  std::string log_dir;                // agent.log and its older files
  std::vector<Listener> listeners;
  std::string listeners_unread;  // why the listeners could not be read
  std::vector<ToolOutput> tools;
  std::vector<std::string> claim_codes;   // masked wherever they appear
  std::vector<std::string> profile_dirs;  // the user's profile folder (C:\Users\name), in each spelling
};

/// The whole report at `now` (unix seconds, shown in local time), masked and
/// at most kReportLimit bytes: the file's bytes, with a UTF-8 byte order mark
/// and CRLF line ends (text_file.hpp).
std::string diagnostics_report(const DiagnosticsSources& sources, std::int64_t now);

/// What a report must not show, wherever it appears.
struct Secrets {
  std::vector<std::string> claim_codes;   // shown as "[claim code]"
  std::vector<std::string> hidden;        // the agent token, the server's password: "[secret]"
  std::vector<std::string> profile_dirs;  // shown as "%USERPROFILE%"
};

/// `text` with public IPv4 and IPv6 addresses replaced by "[public IPv4]" /
/// "[public IPv6]", each of `secrets` as it says (in any letter case), and
/// the rest of each line labelled with a claim code ("Claim code:", the
/// agent's; "绑定码：", the launcher's Chinese) by "[claim code]". Texts
/// shorter than 4 bytes are not masked: they would mask ordinary words.
std::string mask(std::string_view text, const Secrets& secrets);

/// The secrets that agent.json at `path` leads to: the agent token it seals
/// and the server's password; none when it does not read.
std::vector<std::string> config_secrets(const std::string& path);

/// agent.json at `path` for the report: its fields without the sealed token
/// and the command key, the server without a password; or why it is missing
/// or unreadable. Never the file's raw text.
std::string config_section(const std::string& path);

/// The last `count` lines of the log in `dir` (agent.log, before it the
/// rotated agent.log.1 when agent.log has fewer), each cut at 2 KiB, without
/// the files' byte order marks and CR line ends.
std::string log_section(const std::string& dir, std::size_t count);

/// For each node port: who listens there and whether other computers can
/// reach it ("listening on this PC only — not reachable from other
/// computers" when only 127.0.0.0/8 or ::1 is bound).
std::string listeners_section(const std::vector<Listener>& listeners);

/// A program's output as UTF-8: wsl.exe writes UTF-16LE, told by its NUL
/// bytes; other output is taken as it is. Cut at 64 KiB.
std::string tool_text(std::string_view output);

}  // namespace tallowmere::launcher
