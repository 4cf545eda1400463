#include "base/process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "base/handle_windows.hpp"
#include "base/process_output.hpp"

namespace tallowmere::process {

namespace {

// What a killed child's exit code reads as; the run reports "signal: killed"
// for it, as the POSIX side does, so callers behave identically.
constexpr UINT kKilledExitCode = 1;

Error start_error(const std::string& path, DWORD err) { return Error("fork/exec " + path + ": " + win32_text(err)); }

bool needs_quotes(std::wstring_view arg) {
  return arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

/// Appends `arg` so that CommandLineToArgvW and the C runtime read it back
/// unchanged: backslashes are literal except before a quote, where each one
/// is doubled and the quote escaped.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote must not be escaped by a trailing backslash.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring command_line(const std::string& path, std::span<const std::string> args) {
  std::wstring line;
  append_quoted(line, to_wide(path));
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  return line;
}

/// A set-up step's handle, or the Windows error that it failed with.
using Made = std::expected<UniqueHandle, DWORD>;

Made made(HANDLE handle) {
  UniqueHandle owned(handle);
  if (!owned) return std::unexpected(::GetLastError());
  return owned;
}

/// The null device, inheritable, so that a child can have it as a standard stream.
Made open_null() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return made(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
}

/// A pipe whose read end we wait on with overlapped reads (an anonymous pipe
/// cannot do that) and whose write end a child inherits.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

[[nodiscard]] std::expected<Pipe, DWORD> make_pipe() {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\tallowmere-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  auto read = made(::CreateNamedPipeW(name.c_str(),
                                      PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!read) return std::unexpected(read.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto write = made(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

/// The attribute list that limits what a child inherits to `handles`, so
/// that children started at the same time never receive each other's pipes.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  ~InheritOnly() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

struct Streams {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

struct Started {
  UniqueHandle process;
  UniqueHandle thread;
};

/// Starts `path` with the given standard streams, which are the only handles
/// it inherits.
Result<Started> create_process(const std::string& path, std::span<const std::string> args, Streams streams,
                               DWORD flags) {
  std::vector<HANDLE> inherited{streams.input};
  for (HANDLE handle : {streams.output, streams.error}) {
    // The same handle twice makes the attribute list invalid.
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  }
  const InheritOnly attributes(std::move(inherited));
  if (attributes.error() != 0) return fail(start_error(path, attributes.error()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input;
  startup.StartupInfo.hStdOutput = streams.output;
  startup.StartupInfo.hStdError = streams.error;
  startup.lpAttributeList = attributes.get();

  const std::wstring program = to_wide(path);
  std::wstring line = command_line(path, args);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return fail(start_error(path, ::GetLastError()));
  }
  return Started{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

/// A job that kills every process in it when its last handle closes, so the
/// child's descendants go with it, also when this process dies first.
Made make_job() {
  auto job = made(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job->get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(::GetLastError());
  }
  return job;
}

/// Lets what the child left running live on when the job's handle closes,
/// as the descendants of a child that ended by itself do on POSIX.
void release_job(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

/// The read end of the output pipe with one overlapped read in flight at a time.
class Reader {
 public:
  Reader(HANDLE pipe, std::string& out) : pipe_(pipe), kept_(out), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { cancel(); }

  bool ok() const { return static_cast<bool>(event_); }
  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  /// Reads what has arrived until a read has to wait; false once the pipe
  /// is closed by every writer (or fails).
  bool pump() {
    while (open_) {
      if (!pending_) {
        ::ResetEvent(event_.get());
        if (::ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_)) {
          finish(true);
          continue;
        }
        if (::GetLastError() != ERROR_IO_PENDING) {
          open_ = false;
          break;
        }
        pending_ = true;
      }
      if (!finish(false)) break;
    }
    return open_;
  }

  /// After the writers are gone or killed: takes what the pipe still holds
  /// and leaves no read in flight.
  void drain() {
    cancel();
    DWORD available = 0;
    while (open_ && ::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      ::ResetEvent(event_.get());
      if (!::ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_) && ::GetLastError() != ERROR_IO_PENDING) {
        break;
      }
      pending_ = true;
      finish(true);
    }
  }

 private:
  /// Collects the read in flight; false when it has not completed and
  /// `wait` is false.
  bool finish(bool wait) {
    DWORD got = 0;
    const BOOL done = ::GetOverlappedResult(pipe_, &overlapped_, &got, wait ? TRUE : FALSE);
    if (!done && ::GetLastError() == ERROR_IO_INCOMPLETE) return false;
    pending_ = false;
    if (!done) {
      // A cancelled read loses nothing; any other failure is the end,
      // normally the broken pipe of every writer having closed it.
      if (::GetLastError() != ERROR_OPERATION_ABORTED) open_ = false;
      return true;
    }
    kept_.add(buffer_, got);
    return true;
  }

  void cancel() {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &overlapped_);
    finish(true);
  }

  HANDLE pipe_;
  KeptOutput kept_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  bool open_ = true;
  bool pending_ = false;
  char buffer_[16384];
};

DWORD wait_timeout(const Context& ctx) {
  const auto deadline = ctx.deadline();
  if (!deadline) return INFINITE;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<std::int64_t>(ms, INFINITE - 1));
}

bool has_exited(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

[[nodiscard]] std::optional<Error> exit_error(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32_error("GetExitCodeProcess", ::GetLastError());
  if (code == 0) return std::nullopt;
  return Error("exit status " + std::to_string(code));
}

}  // namespace

Completion run(const Context& ctx, const std::string& path, std::span<const std::string> args, Capture capture) {
  if (auto ended = ctx.err()) return {"", std::move(*ended)};

  // Set-up failures read as start failures: nothing has run.
  auto null = open_null();
  if (!null) return {"", start_error(path, null.error())};
  Pipe pipe;
  if (capture != Capture::none) {
    auto output = make_pipe();
    if (!output) return {"", start_error(path, output.error())};
    pipe = std::move(*output);
  }
  auto job = make_job();
  if (!job) return {"", start_error(path, job.error())};
  auto cancel_event = made(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel_event) return {"", start_error(path, cancel_event.error())};
  // Shared with the cancel callback, which may still run after we return.
  const auto cancelled = std::make_shared<UniqueHandle>(std::move(*cancel_event));
  Completion done;
  std::optional<Reader> reader;
  if (pipe.read) {
    reader.emplace(pipe.read.get(), done.output);
    if (!reader->ok()) return {"", start_error(path, ::GetLastError())};
  }

  const Streams streams{
      .input = null->get(),
      .output = capture == Capture::none ? null->get() : pipe.write.get(),
      .error = capture == Capture::combined ? pipe.write.get() : null->get(),
  };
  // Suspended until it is in the job, so nothing it starts escapes the job.
  auto started = create_process(path, args, streams, CREATE_SUSPENDED | CREATE_NO_WINDOW);
  pipe.write.reset();
  null->reset();
  if (!started) return {"", started.error()};
  if (!::AssignProcessToJobObject(job->get(), started->process.get())) {
    const DWORD err = ::GetLastError();
    ::TerminateProcess(started->process.get(), kKilledExitCode);
    ::WaitForSingleObject(started->process.get(), INFINITE);
    return {"", start_error(path, err)};
  }
  ::ResumeThread(started->thread.get());
  started->thread.reset();

  const auto registration = ctx.on_cancel([cancelled] { ::SetEvent(cancelled->get()); });
  const HANDLE process = started->process.get();

  bool exited = false;
  bool kill = false;
  for (;;) {
    if (reader) reader->pump();
    const bool reading = reader && reader->open();
    if (!reading && exited) break;
    if (ctx.done()) {
      kill = true;
      break;
    }
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = cancelled->get();
    if (!exited) handles[count++] = process;
    if (reading) handles[count++] = reader->event();
    const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, wait_timeout(ctx));
    if (woke == WAIT_FAILED) {
      kill = true;
      break;
    }
    if (!exited) exited = has_exited(process);
  }

  if (kill) {
    // A child that ended by itself keeps its own status; the job still takes
    // whatever it left running.
    const bool ended_by_itself = has_exited(process);
    ::TerminateJobObject(job->get(), kKilledExitCode);
    ::WaitForSingleObject(process, INFINITE);
    done.error = ended_by_itself ? exit_error(process) : Error("signal: killed");
  } else {
    done.error = exit_error(process);
    release_job(job->get());
  }
  // What the child wrote before it ended or was killed is still in the pipe.
  if (reader) reader->drain();
  return done;
}

Result<> start_detached(const std::string& path, std::span<const std::string> args) {
  auto null = open_null();
  if (!null) return fail(start_error(path, null.error()));
  // Not in any job of ours, no console of ours, not in our Ctrl+C group: it
  // lives on by itself after we end.
  auto started = create_process(path, args, {null->get(), null->get(), null->get()},
                                DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!started) return fail(started.error());
  return {};
}

namespace {

Error lookup_error(std::string_view name, std::string_view reason) {
  return Error("exec: \"" + std::string(name) + "\": " + std::string(reason));
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

/// "C:\dir" or "\\server\share": a drive-relative "C:dir" or a rooted
/// "\dir" depends on the working directory and is not.
bool is_absolute(std::wstring_view path) {
  if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

/// 0 when `path` names a file (not a folder), else the Windows error.
DWORD file_check(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ACCESS_DENIED : 0;
}

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
  return text;
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

/// Entries of a list separated by ';'; a ';' inside double quotes belongs
/// to its entry and the quotes are dropped.
std::vector<std::wstring> split_list(std::wstring_view list) {
  std::vector<std::wstring> entries;
  if (list.empty()) return entries;
  std::wstring entry;
  bool quoted = false;
  for (const wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

/// The extensions to try, lower-cased; the system's default list when
/// PATHEXT is unset.
std::vector<std::wstring> executable_extensions() {
  std::vector<std::wstring> extensions;
  for (auto& extension : split_list(environment(L"PATHEXT"))) {
    if (extension.empty()) continue;
    if (extension.front() != L'.') extension.insert(extension.begin(), L'.');
    extensions.push_back(lower(std::move(extension)));
  }
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  return extensions;
}

/// `file` itself when its extension is one of `extensions`, otherwise
/// `file` with each extension appended: the first that names a file. On a
/// miss, the error of checking the last candidate.
[[nodiscard]] std::expected<std::wstring, DWORD> find_executable(const std::wstring& file,
                                                   const std::vector<std::wstring>& extensions) {
  const std::size_t dot = file.find_last_of(L".\\/:");
  if (dot != std::wstring::npos && file[dot] == L'.') {
    const std::wstring extension = lower(file.substr(dot));
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      if (const DWORD err = file_check(file); err != 0) return std::unexpected(err);
      return file;
    }
  }
  DWORD err = ERROR_FILE_NOT_FOUND;
  for (const auto& extension : extensions) {
    const std::wstring candidate = file + extension;
    err = file_check(candidate);
    if (err == 0) return candidate;
  }
  return std::unexpected(err);
}

}  // namespace

Result<std::string> look_path(std::string_view name) {
  const std::wstring file = to_wide(name);
  const auto extensions = executable_extensions();
  if (file.find_first_of(L"\\/:") != std::wstring::npos) {
    auto found = find_executable(file, extensions);
    if (!found) return fail(lookup_error(name, win32_text(found.error())));
    return to_utf8(*found);
  }
  for (std::wstring dir : split_list(environment(L"PATH"))) {
    if (dir.empty()) dir = L".";
    while (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != L':') dir.pop_back();
    const std::wstring joined = dir + (is_separator(dir.back()) ? L"" : L"\\") + file;
    const auto found = find_executable(joined, extensions);
    if (!found) continue;
    if (!is_absolute(dir)) return fail(lookup_error(name, "cannot run executable found relative to current directory"));
    return to_utf8(*found);
  }
  return fail(lookup_error(name, "executable file not found in $PATH"));
}

}  // namespace tallowmere::process
