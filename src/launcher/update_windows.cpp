#include "launcher/update_windows.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "agent/http_url.hpp"
#include "agent/version.hpp"
#include "base/c_handle.hpp"
#include "base/child_windows.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "launcher/rotating_log.hpp"
#include "launcher/supervisor_windows.hpp"
#include "launcher/texts.hpp"
#include "launcher/tray_updates.hpp"
#include "launcher/update_download.hpp"

namespace tallowmere::launcher {

namespace {

/// How long the download of the MSI may take as a whole.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);
/// How long the running launcher may take to stop its agent and end.
constexpr DWORD kLauncherCloseMs = 60 * 1000;

/// Appends one line of ours to agent.log; the update goes on without it.
void log_line(const std::string& log_dir, const std::string& line) {
  auto log = RotatingLog::open(log_dir, LogRotation{});
  if (!log) return;
  ignore_error(log->write_line(stamped_line(std::chrono::system_clock::now(), line)),
               "the owner sees the outcome printed");
}

/// A refusal or failure of --update: printed, logged, exit status 3. Once
/// the version is known, also recorded for the launcher to show
/// (tray_updates.hpp).
CheckAnswer refuse(const std::string& log_dir, const std::string& text, const std::string& text_zh,
                   const UpdateOffer* offer = nullptr) {
  log_line(log_dir, say_in(Language::chinese, Text::update_failed, {text_zh}));
  if (const auto folder = updates_folder(); offer != nullptr && folder) {
    const UpdateFailure failure{.version = offer->version, .at = unix_now(), .reason = text, .reason_zh = text_zh};
    ignore_error(fs::replace_file(update_failure_file(*folder), update_failure_text(failure), 0600,
                                  fs::Flush::left_to_the_system),
                 "the failure is printed and logged; the icon only misses its balloon");
  }
  return {say(Text::update_failed, {text}) + "\n", 3};
}
CheckAnswer refuse(const std::string& log_dir, const OwnerAndLog& why, const UpdateOffer* offer = nullptr) {
  return refuse(log_dir, why.owner, why.log, offer);
}
CheckAnswer refuse(const std::string& log_dir, const Error& error, const UpdateOffer& offer) {
  const LogText* zh = error.find<LogText>();
  return refuse(log_dir, error.message(), zh ? zh->text : error.message(), &offer);
}

void close_cert_store(HCERTSTORE store) { ::CertCloseStore(store, 0); }
using CertStore = CHandle<void, close_cert_store>;
using CryptMsg = CHandle<void, ::CryptMsgClose>;
using CertContext = CHandle<const CERT_CONTEXT, ::CertFreeCertificateContext>;

/// The subject of the certificate that signed `path` (its embedded
/// Authenticode signature), whether or not that signature is trusted;
/// nothing for a file without one.
std::optional<std::wstring> signer_subject(const std::wstring& path) {
  HCERTSTORE raw_store = nullptr;
  HCRYPTMSG raw_msg = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &raw_store, &raw_msg,
                          nullptr)) {
    return std::nullopt;
  }
  const CertStore store(raw_store);
  const CryptMsg msg(raw_msg);
  DWORD size = 0;
  if (!::CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0) return std::nullopt;
  std::vector<std::byte> buffer(size);
  if (!::CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return std::nullopt;
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  CERT_INFO wanted{};
  wanted.Issuer = signer->Issuer;
  wanted.SerialNumber = signer->SerialNumber;
  const CertContext cert(::CertFindCertificateInStore(
      store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!cert) return std::nullopt;
  DWORD type = CERT_X500_NAME_STR;
  const DWORD length = ::CertGetNameStringW(cert.get(), CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
  if (length <= 1) return std::nullopt;
  std::wstring subject(length, L'\0');
  ::CertGetNameStringW(cert.get(), CERT_NAME_RDN_TYPE, 0, &type, subject.data(), length);
  subject.resize(length - 1);
  return subject;
}

/// WinVerifyTrust's verdict on the Authenticode signature of `path`: 0 when
/// it is valid and chains to a trusted root.
LONG authenticode_status(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

std::string hex_status(LONG status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

/// Removes our downloads of versions older than the running one, and the
/// copies of the launcher that earlier updates ran from.
void remove_stale_downloads(const std::string& dir) {
  const std::string own_name = paths::to_utf8(paths::from_utf8(to_utf8(own_program_path())).filename());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths::from_utf8(dir), error)) {
    if (is_stale_download(paths::to_utf8(entry.path().filename()), agent::kVersion, own_name)) {
      ignore_error(fs::remove_file(paths::to_utf8(entry.path())), "tried again at the next update");
    }
  }
}

/// The verified MSI of `offer` in `dir`: an earlier whole download of the
/// same hash, else a new one, written under a temporary name and renamed
/// once checked.
Result<std::string> download_msi(const UpdateOffer& offer, const std::string& dir, const std::string& log_dir) {
  const std::string whole = paths::to_utf8(paths::from_utf8(dir) / download_name(offer));
  if (auto earlier = fs::read_file_if_exists(whole, kMsiLimit); earlier && *earlier) {
    if (verify_download(**earlier, offer)) {
      log_line(log_dir, "使用此前下载的安装包 " + whole);
      return whole;
    }
    ignore_error(fs::remove_file(whole), "downloaded again below");
  }
  agent::HttpOptions options;
  options.timeout = kDownloadTimeout;
  options.body_limit = static_cast<std::size_t>(offer.size) + 1;
  const agent::HttpClient client(options);
  auto reply = client.send(Context::background(),
                           {.method = "GET", .url = offer.msi_url, .headers = {}, .body = std::nullopt});
  if (!reply) {
    return fail(update_error(Text::msi_download_failed, {reply.error().message()}));
  }
  if (reply->status != 200) {
    return fail(update_error(Text::update_http_status, {agent::RedactedURL(offer.msi_url), std::to_string(reply->status)}));
  }
  if (auto checked = verify_download(reply->body, offer); !checked) return std::unexpected(checked.error());
  const std::string partial = paths::to_utf8(paths::from_utf8(dir) / partial_name(offer));
  if (auto written = fs::write_file_synced(partial, reply->body, 0600); !written) {
    ignore_error(fs::remove_file(partial), "the write's error is the one to report");
    return fail(update_error(Text::msi_save_failed, {written.error().message()}));
  }
  if (auto renamed = fs::rename_file(partial, whole); !renamed) {
    ignore_error(fs::remove_file(partial), "the rename's error is the one to report");
    return fail(update_error(Text::msi_save_failed, {renamed.error().message()}));
  }
  log_line(log_dir, "已下载并校验安装包 " + whole);
  return whole;
}

/// The MSI's signer must be the running exe's; an unsigned running exe (a
/// development build) leaves the hash and the manifest's signature to count.
Result<> check_signer(const std::wstring& msi, const std::string& log_dir) {
  const auto own = signer_subject(own_program_path());
  if (!own) {
    log_line(log_dir, "正在运行的程序没有签名：安装包以清单签名和 SHA-256 为准");
    return {};
  }
  if (const LONG status = authenticode_status(msi); status != 0) {
    return fail(update_error(Text::msi_signature_invalid, {hex_status(status)}));
  }
  const auto theirs = signer_subject(msi);
  if (!theirs || *theirs != *own) {
    return fail(update_error(Text::msi_other_signer, {theirs ? to_utf8(*theirs) : std::string("-"), to_utf8(*own)}));
  }
  log_line(log_dir, "安装包的签名者与正在运行的程序相同：" + to_utf8(*own));
  return {};
}

/// Asks this session's running launcher to stop its agent and end, so that
/// the installation replaces its files at once; true when none is left.
bool close_running_launcher() {
  const HWND window = ::FindWindowW(kLauncherWindowClass, nullptr);
  if (window == nullptr) return true;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return process && ::WaitForSingleObject(process.get(), kLauncherCloseMs) == WAIT_OBJECT_0;
}

/// Starts `launcher` again (after a failed installation), writing to the
/// log that the closed one wrote to.
void restart_launcher(const std::string& launcher, const std::string& log_dir) {
  const std::string args[] = {"--log-dir", log_dir};
  ignore_error(start_program(launcher, args), "the launcher starts again at the next logon");
}

// A copy and the --update that started it: the copy sets the event when the
// installation is about to begin, then waits for the mutex, which the
// starter's thread holds until it ends.
std::wstring hand_over_event_name(DWORD copy) {
  return L"Local\\TallowmereAgent.UpdateHandOver-" + std::to_wstring(copy);
}
std::wstring starter_mutex_name(DWORD copy) { return L"Local\\TallowmereAgent.UpdateStarter-" + std::to_wstring(copy); }

/// How long a copy waits for its starter to end once told.
constexpr DWORD kStarterEndMs = 30 * 1000;

/// Run as a copy: tells the --update that started it and waits for it that
/// the installation begins, and waits for it to end, so that no program of
/// the installation folder runs while msiexec replaces it. Nothing to do for
/// a copy that nobody waits for.
void hand_over(const std::string& log_dir) {
  const DWORD self = ::GetCurrentProcessId();
  const UniqueHandle told(::OpenEventW(EVENT_MODIFY_STATE, FALSE, hand_over_event_name(self).c_str()));
  if (!told) return;
  const UniqueHandle starter(::OpenMutexW(SYNCHRONIZE, FALSE, starter_mutex_name(self).c_str()));
  ::SetEvent(told.get());
  const DWORD woke = starter ? ::WaitForSingleObject(starter.get(), kStarterEndMs) : WAIT_FAILED;
  if (woke == WAIT_OBJECT_0 || woke == WAIT_ABANDONED) {
    ::ReleaseMutex(starter.get());
  } else {
    log_line(log_dir, "启动本副本的更新程序未退出：安装仍继续，可能需要重启 Windows 才能完成");
  }
}

/// `handle` as an inheritable handle of our own.
UniqueHandle inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return UniqueHandle();
  return UniqueHandle(copy);
}

/// A standard stream the copy can write to itself: a file, a pipe or the
/// null device, not a console (which a program of the Windows subsystem is
/// not attached to).
UniqueHandle own_stream_for_copy(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode)) return UniqueHandle();
  return inheritable(handle);
}

/// Where the copy's line goes: to our own output when the copy can write
/// there itself, so that its line after the handover lands there too; else
/// into a pipe that we read and print as our own.
struct CopyStreams {
  UniqueHandle input;
  UniqueHandle output;
  UniqueHandle error;
  UniqueHandle pipe;  // the read end, when there is one
};
Result<CopyStreams> copy_streams() {
  CopyStreams streams;
  auto null = process::open_null();
  if (!null) return fail(win32_error("NUL", null.error()));
  streams.input = std::move(*null);
  streams.output = own_stream_for_copy(STD_OUTPUT_HANDLE);
  if (!streams.output) {
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    HANDLE read = nullptr, write = nullptr;
    // Room for the copy's line, which we read only once it has ended.
    if (!::CreatePipe(&read, &write, &inherited, 64 * 1024)) return fail(win32_error("CreatePipe", ::GetLastError()));
    streams.pipe = UniqueHandle(read);
    streams.output = UniqueHandle(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  streams.error = own_stream_for_copy(STD_ERROR_HANDLE);
  if (!streams.error) streams.error = inheritable(streams.output.get());
  if (!streams.error) return fail(win32_error("DuplicateHandle", ::GetLastError()));
  return streams;
}

/// All that `pipe` carries until its writers close it.
std::string read_to_end(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

/// --update from the installation folder: carried out by a copy of this
/// program in `folder`, whose line and exit status are ours; once the copy
/// begins the installation, we end (kExitUpdateHandedOver).
CheckAnswer install_from_copy(const std::string& log_dir, const std::string& launcher, const std::string& folder) {
  if (auto made = fs::make_dirs(folder, 0700); !made) {
    return refuse(log_dir, say_both(Text::update_cannot_make, {folder, made.error().message()}));
  }
  const auto cannot_start = [&](const std::string& why) {
    return refuse(log_dir, say_both(Text::update_copy_failed, {folder, why}));
  };
  auto streams = copy_streams();
  if (!streams) return cannot_start(streams.error().message());
  remove_stale_downloads(folder);
  auto copy = copy_own_program(folder);
  if (!copy) return cannot_start(copy.error().message());
  const std::string args[] = {"--update", "--log-dir", log_dir, "--launcher", launcher};
  auto started = process::create_process(
      *copy, args, {streams->input.get(), streams->output.get(), streams->error.get()}, CREATE_SUSPENDED);
  if (!started) {
    ignore_error(fs::remove_file(*copy), "removed by the next update's clean-up");
    return cannot_start(process::start_error(*copy, started.error()).message());
  }
  // Made before the copy runs, so that it finds them at its handover.
  const DWORD copy_id = ::GetProcessId(started->process.get());
  const UniqueHandle told(::CreateEventW(nullptr, TRUE, FALSE, hand_over_event_name(copy_id).c_str()));
  const UniqueHandle alive(::CreateMutexW(nullptr, TRUE, starter_mutex_name(copy_id).c_str()));
  if (!told || !alive || ::ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD err = ::GetLastError();
    ::TerminateProcess(started->process.get(), process::kKilledExitCode);
    ::WaitForSingleObject(started->process.get(), INFINITE);
    ignore_error(fs::remove_file(*copy), "removed by the next update's clean-up");
    return cannot_start(win32_error("ResumeThread", err).message());
  }
  // The copy holds the pipe's write end alone now: it ends when the copy does.
  streams->output.reset();
  streams->error.reset();
  const HANDLE waits[] = {started->process.get(), told.get()};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    return {say(Text::update_handed_over, {*copy}) + "\n", kExitUpdateHandedOver};
  }
  CheckAnswer answer{.line = streams->pipe ? read_to_end(streams->pipe.get()) : "", .exit_status = 3};
  DWORD code = 0;
  if (::GetExitCodeProcess(started->process.get(), &code)) answer.exit_status = static_cast<int>(code);
  ignore_error(fs::remove_file(*copy), "removed by the next update's clean-up");
  return answer;
}

/// `msiexec /i MSI /qb` through the administrator prompt, waited for: its
/// exit code, or the prompt's refusal (ERROR_CANCELLED) as one. UPDATING=1
/// tells the package that this process waits and must not be ended.
DWORD install_elevated(const std::wstring& msi) {
  wchar_t system_dir[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  const std::wstring msiexec = std::wstring(system_dir, length) + L"\\msiexec.exe";
  const std::wstring parameters = L"/i \"" + msi + L"\" /qb LAUNCH=1 UPDATING=1";
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = msiexec.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return ::GetLastError();
  const UniqueHandle process(info.hProcess);
  if (!process) return ERROR_INVALID_HANDLE;
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return ::GetLastError();
  return code;
}

CheckAnswer update(const UpdateOffer& offer, const std::string& log_dir, const std::string& launcher) {
  const auto folder = updates_folder();
  if (!folder) return refuse(log_dir, say_both(Text::update_no_local_app_data));
  const std::string& dir = *folder;
  if (auto made = fs::make_dirs(dir, 0700); !made) {
    return refuse(log_dir, say_both(Text::update_cannot_make, {dir, made.error().message()}), &offer);
  }
  // Whatever was recorded before is old news now.
  ignore_error(fs::remove_file(update_failure_file(dir)), "a stale failure is only shown within the hour");
  remove_stale_downloads(dir);
  const auto msi = download_msi(offer, dir, log_dir);
  if (!msi) return refuse(log_dir, msi.error(), offer);
  const std::wstring msi_path = to_wide(*msi);
  if (auto signer = check_signer(msi_path, log_dir); !signer) {
    return refuse(log_dir, signer.error(), offer);
  }
  log_line(log_dir, "开始安装版本 " + offer.version + "，安装程序 " + to_utf8(own_program_path()));
  hand_over(log_dir);
  const bool launcher_was_running = ::FindWindowW(kLauncherWindowClass, nullptr) != nullptr;
  if (!close_running_launcher()) {
    return refuse(log_dir, say_both(Text::update_launcher_did_not_end), &offer);
  }
  const InstallOutcome outcome = install_outcome(install_elevated(msi_path), offer.version);
  if (!outcome.installed) {
    // The old version goes on as before; the failure recorded first, for it to show.
    const CheckAnswer answer = refuse(log_dir, outcome.text, outcome.text_zh, &offer);
    if (launcher_was_running) restart_launcher(launcher, log_dir);
    return answer;
  }
  log_line(log_dir, outcome.text_zh);
  return {outcome.text + "\n", 0};
}

}  // namespace

UpdateSource this_build_update_source() {
  return {.manifest_url = TALLOWMERE_UPDATE_URL, .release_key = TALLOWMERE_RELEASE_KEY};
}

CheckedUpdate check_for_update(const Context& ctx) {
  const agent::HttpClient client(manifest_http_options());
  UpdateCheck check = fetch_update(ctx, client, this_build_update_source(), agent::kVersion);
  std::string line = check_log_line(check, agent::kVersion);
  return {std::move(check), std::move(line)};
}

UpdateChecker tray_update_checker() {
  if (strings::is_blank(this_build_update_source().release_key)) return {};
  return check_for_update;
}

Result<std::string> copy_own_program(const std::string& folder) {
  const std::string copy = paths::to_utf8(paths::from_utf8(folder) / update_copy_name(::GetCurrentProcessId()));
  if (!::CopyFileW(own_program_path().c_str(), to_wide(copy).c_str(), FALSE)) {
    return fail(win32_error("CopyFileW", ::GetLastError()));
  }
  return copy;
}

CheckAnswer run_update_mode(const Settings& settings) {
  const std::string& log_dir = settings.log_dir;
  const std::string self = to_utf8(own_program_path());
  const std::string launcher = launcher_to_restart(settings.launcher, self);
  if (const auto folder = updates_folder(); settings.mode == Mode::update && folder && needs_update_copy(self, *folder)) {
    return install_from_copy(log_dir, launcher, *folder);
  }
  const CheckedUpdate checked = check_for_update(Context::background());
  log_line(log_dir, checked.log_line);
  if (settings.mode == Mode::update && checked.check.state == UpdateState::offered) {
    return update(checked.check.offer, log_dir, launcher);
  }
  return check_answer(checked.check, agent::kVersion);
}

}  // namespace tallowmere::launcher
