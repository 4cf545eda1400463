/*
 * Launches Windows programs through the Linux wine binary and translates paths between the two
 * systems. Construction settles the prefix, the build folder, the exe and the prefix's %AppData%
 * folder. Each launch then builds its argument list and environment afresh, so changes to `path`
 * and `env` affect later launches, not processes already running. Objects with the same prefix
 * share its files and processes, while each has its own temporary HOME.
 */
#include "wine_agent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/system.hpp"

namespace tallowmere::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kWine[] = "/usr/bin/wine";

std::string from_env(const char* name, const std::string& fallback) {
  return sys::environment_variable(name).value_or(fallback);
}

}  // namespace

std::string windows_path(const std::string& linux_path) {
  std::string out = "Z:" + linux_path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// An `exe` with a leading slash is used as it is; any other is looked up under `build_`, so
// `build_` must stay declared before `exe_`. The checks are EXPECTs, which record a failure but
// let construction go on.
WineAgent::WineAgent(const std::string& exe)
    : prefix_(from_env("WINEPREFIX", "")),
      build_(from_env("TALLOWMERE_WINDOWS_BUILD", TALLOWMERE_SOURCE_DIR "/build-windows")),
      exe_(exe.starts_with('/') ? exe : build_ + "/" + exe) {
  EXPECT_FALSE(prefix_.empty()) << "WINEPREFIX names the prepared Wine prefix (scripts/test-windows-e2e makes one)";
  EXPECT_TRUE(fs::exists(exe_)) << "no " << exe_;

  // Wine sets %AppData% from the prefix's user profile, whatever the Linux
  // environment says, so it is asked for once.
  static const std::string app_data = [this] {
    // `path` and `env` are still empty here, so the query runs with the defaults alone. The static
    // keeps the first object's answer for the whole test process, so a later change of WINEPREFIX
    // would not be noticed.
    const ProcessResult r = run_binary(kWine, {"wine", "cmd", "/c", "echo %APPDATA%"}, environment());
    std::string windows = r.out.substr(0, r.out.find_first_of("\r\n"));
    EXPECT_TRUE(windows.size() > 3 && windows[1] == ':') << "%APPDATA% under Wine: " << r.out << r.err;
    if (windows.size() <= 3) return std::string("<unknown>");
    std::replace(windows.begin(), windows.end(), '\\', '/');
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows[0])));
    return prefix_ + "/dosdevices/" + drive + ":" + windows.substr(2);
  }();
  app_data_ = app_data;
}

std::string WineAgent::local_data() const {
  // %AppData% is ...\AppData\Roaming; %LocalAppData% its sibling.
  return fs::path(app_data_).parent_path().string() + "/Local/Tallowmere";
}

void WineAgent::install_fakes(const std::string& dir) const {
  // Without this option copy_file fails on an existing target, so a second install into the same
  // folder would throw.
  const auto copy = fs::copy_options::overwrite_existing;
  fs::create_directories(dir);
  fs::copy_file(build_ + "/tests/fake_docker.exe", dir + "/docker.exe", copy);
  fs::copy_file(build_ + "/tests/fake_tasklist.exe", dir + "/tasklist.exe", copy);
}

std::vector<std::string> WineAgent::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> out{"wine", exe_};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<std::string> WineAgent::environment() const {
  // Wine builds the Windows PATH from the prefix and puts WINEPATH in front;
  // the Linux PATH only finds Wine itself. The locale makes Wine read the
  // command line as UTF-8; TZ is the Windows time zone it reports.
  std::string search;
  // Folders "/a" and "/b" give "Z:\a;Z:\b", with Windows' semicolon as separator.
  for (const std::string& dir : path) search += (search.empty() ? "" : ";") + windows_path(dir);
  std::vector<std::string> out{"PATH=/usr/bin:/bin", "HOME=" + home_.path(), "WINEPREFIX=" + prefix_,
                               "WINEDEBUG=-all", "LANG=C.UTF-8", "TZ=UTC"};
  if (!search.empty()) out.push_back("WINEPATH=" + search);
  // An entry of `env` replaces the default of the same name.
  for (const std::string& entry : env) {
    // The name keeps its "=", so "TZ=" cannot match a longer name such as "TZDIR=". Each entry
    // must contain one: otherwise npos + 1 wraps to 0 and the empty name erases every default.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(out, [&name](const std::string& given) { return given.starts_with(name); });
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

ProcessResult WineAgent::run(const std::vector<std::string>& args, const std::vector<SignalStep>& signals,
                             std::chrono::milliseconds limit) const {
  return run_binary(kWine, argv(args), environment(), limit, signals);
}

ProcessResult WineAgent::run_other(const std::vector<std::string>& wine_args, std::chrono::milliseconds limit) const {
  // `exe_` is left out, so {"taskkill", "/f"} runs as "wine taskkill /f".
  std::vector<std::string> out{"wine"};
  out.insert(out.end(), wine_args.begin(), wine_args.end());
  return run_binary(kWine, out, environment(), limit);
}

std::unique_ptr<LiveProcess> WineAgent::start(const std::vector<std::string>& args) const {
  return std::make_unique<LiveProcess>(kWine, argv(args), environment());
}

std::unique_ptr<UnreadOutput> WineAgent::start_unread(const std::vector<std::string>& args,
                                                      UnreadOutput::Start start) const {
  return std::make_unique<UnreadOutput>(kWine, argv(args), environment(), start);
}

}  // namespace tallowmere::testing
