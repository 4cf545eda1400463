/*
 * Collects what the diagnostics report needs from a Windows PC, has it put together as one text
 * and saves that to a file, whose path goes back to the caller. One set of sources is filled step
 * by step: versions, the caller's state and paths, one reading of the node facts, then the Docker
 * and WSL outputs. The programs run one after another, each under its own time limit, so a slow
 * one delays the report without stopping it. A program or registry value that fails becomes text
 * or is left out; a Desktop, folder or file that fails ends the whole with its error.
 */
#include "launcher/diagnostics_windows.hpp"

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "agent/version.hpp"
#include "base/c_handle.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "launcher/diagnostics.hpp"
#include "launcher/node_checks.hpp"
#include "launcher/node_checks_windows.hpp"
#include "launcher/texts.hpp"
#include "probe/probe.hpp"

namespace tallowmere::launcher {

namespace {

// Each program gets this long: Docker Desktop that is starting can hang.
constexpr Duration kToolLimit = std::chrono::seconds(15);

// Keeps what the program printed before it failed and adds the error in parentheses on a line of
// its own: "abc" with the error "x" gives "abc", then "(x)". The caller gets text either way and
// no separate sign of failure.
std::string run_text(const std::string& path, std::span<const std::string> args, process::Capture capture) {
  auto [ctx, cancel] = Context::with_timeout(Context::background(), kToolLimit);
  process::Completion done = process::run(ctx, path, args, capture);
  std::string text = done.output;
  if (done.error) text += (text.empty() || text.ends_with('\n') ? "" : "\n") + ("(" + done.error->message() + ")\n");
  return text;
}

/// `path` empty: the program was not found.
ToolOutput tool(std::string_view name, const std::string& path, std::vector<std::string> args) {
  std::string command(name);
  for (const std::string& arg : args) command += " " + arg;
  if (path.empty()) return {command, std::string(text(Text::report_not_found))};
  return {command, run_text(path, args, process::Capture::combined)};
}

// Gives an empty string when the value is missing, is no REG_SZ or does not fit 256 characters
// with its NUL; windows_version() then leaves that part out.
std::string registry_text(const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS) {
    return "";
  }
  return to_utf8(value);
}

std::string windows_version() {
  // The manifest names Windows 10 and 11 as supported, so GetVersionEx
  // tells this program the true version.
  OSVERSIONINFOW info{};
  // GetVersionExW fails unless the structure's size is set first.
  info.dwOSVersionInfoSize = sizeof info;
  std::string text = "Windows";
  if (const std::string product = registry_text(L"ProductName"); !product.empty()) text += " (" + product + ")";
  if (::GetVersionExW(&info)) {
    text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " build " +
            std::to_string(info.dwBuildNumber);
  }
  if (const std::string display = registry_text(L"DisplayVersion"); !display.empty()) text += ", " + display;
  return text;
}

Result<std::wstring> known_folder(const KNOWNFOLDERID& id, const char* name) {
  PWSTR folder = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &folder);
  // The shell wants this buffer freed whether or not the call succeeded, so it gets its owner
  // before the result is looked at.
  const CHandle<wchar_t, ::CoTaskMemFree> owned(folder);
  if (FAILED(found)) {
    return fail(hresult_error(std::string("SHGetKnownFolderPath(") + name + ")", found));
  }
  return std::wstring(folder);
}

Result<std::string> desktop_file(std::int64_t now) {
  auto desktop = known_folder(FOLDERID_Desktop, "Desktop");
  if (!desktop) return std::unexpected(desktop.error());
  return paths::to_utf8(std::filesystem::path(*desktop) /
                        paths::from_utf8("Tallowmere diagnostics " + local_stamp(now) + ".txt"));
}

/// The user's profile folder (C:\Users\name) as programs print it: its long
/// form and its short 8.3 form, where that differs.
std::vector<std::string> profile_dirs() {
  std::vector<std::string> dirs;
  const auto profile = known_folder(FOLDERID_Profile, "Profile");
  if (!profile) return dirs;
  dirs.push_back(to_utf8(*profile));
  // Without a buffer the call returns the length with the terminating NUL, with one the length
  // without it: 13, then 12 for a path of 12 characters. A second result that is not smaller means
  // the path no longer fits.
  const DWORD needed = ::GetShortPathNameW(profile->c_str(), nullptr, 0);
  if (needed == 0) return dirs;
  std::wstring short_form(needed, L'\0');
  const DWORD written = ::GetShortPathNameW(profile->c_str(), short_form.data(), needed);
  if (written == 0 || written >= needed) return dirs;
  short_form.resize(written);
  if (short_form != *profile) dirs.push_back(to_utf8(short_form));
  return dirs;
}

}  // namespace

Result<std::string> write_diagnostics(const DiagnosticsRequest& request) {
  // Read once, so that the file's name and the report carry the same time.
  const std::int64_t now = unix_now();
  std::string file = request.file;
  if (file.empty()) {
    auto desktop = desktop_file(now);
    if (!desktop) return std::unexpected(desktop.error());
    file = *desktop;
  }
  DiagnosticsSources sources;
  sources.versions.push_back("tallowmere-agentw.exe " + std::string(agent::kVersion));
  const std::string version_flag[] = {"-version"};
  // Only standard output is taken, and its line end removed, to keep the version on one line; a
  // failure shows as run_text()'s note in its place.
  std::string agent_version = run_text(request.agent, version_flag, process::Capture::stdout_only);
  while (agent_version.ends_with('\n') || agent_version.ends_with('\r')) agent_version.pop_back();
  sources.versions.push_back("tallowmere-agent.exe " + agent_version);
  sources.versions.push_back(windows_version());
  sources.state = request.state;
  sources.config_path = request.config;
  sources.log_dir = request.log_dir;
  // The checks and the listener list come from this one reading, so the report cannot contradict
  // itself about the ports.
  const NodeFacts facts = read_node_facts();
  sources.checks = checks_text(judge(facts));
  if (facts.listeners) {
    sources.listeners = *facts.listeners;
  } else {
    sources.listeners_unread = facts.listeners.error();
  }
  // The docker the agent's probe uses, also when only Docker Desktop's own
  // folder holds it.
  const std::string docker = probe::findDocker();
  sources.tools.push_back(tool("docker", docker, {"version"}));
  sources.tools.push_back(tool("docker", docker, {"ps", "-a"}));
  // A failed search becomes an empty path, which tool() reports as not found.
  sources.tools.push_back(tool("wsl", process::look_path("wsl").value_or(""), {"-l", "-v"}));
  if (!request.claim_code.empty()) sources.claim_codes.push_back(request.claim_code);
  sources.profile_dirs = profile_dirs();
  const std::string report = diagnostics_report(sources, now);
  if (auto made = fs::make_dirs(fs::parent_dir(file), 0700); !made) return std::unexpected(made.error());
  if (auto saved = fs::replace_file_synced(file, report, 0600); !saved) {
    return std::unexpected(saved.error());
  }
  return file;
}

}  // namespace tallowmere::launcher
