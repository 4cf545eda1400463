#include "base/child_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <utility>
#include <vector>

namespace tallowmere::process {

namespace {

// An empty argument needs quotes too, or it would vanish from the line.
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
  // Backslashes are held back until the next character shows whether they precede a quote. One
  // backslash and a quote become three backslashes and the quote; the quoted form of "C:\my dir\"
  // ends in two backslashes.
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
  // The child expects its own program name as argument zero.
  append_quoted(line, to_wide(path));
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  return line;
}

/// The attribute list that limits what a child inherits to `handles`, so
/// that children started at the same time never receive each other's pipes.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The first call is meant to fail: it reports how many bytes the list needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      // Keeps the destructor from deleting a list that was never initialised. When the update
      // below fails, the list stays set and is deleted.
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
  // Kept as a member because the attribute list stores a pointer to this array, not a copy of it.
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace

// Pass the result of the API call directly, so that GetLastError still belongs to that call.
Made made(HANDLE handle) {
  UniqueHandle owned(handle);
  if (!owned) return std::unexpected(::GetLastError());
  return owned;
}

Error start_error(const std::string& path, DWORD err) { return Error("fork/exec " + path + ": " + win32_text(err)); }

Made open_null() {
  // TRUE makes the handle inheritable, which the handle list in create_process() requires of its
  // entries.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return made(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
}

std::expected<Pipe, DWORD> make_pipe() {
  // Anonymous pipes do not support overlapped reads, hence a named one. Process id and counter
  // keep the names apart, and the first-instance flag makes creation fail if the name is already
  // taken.
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\tallowmere-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  auto read = made(::CreateNamedPipeW(name.c_str(),
                                      PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!read) return std::unexpected(read.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The read end was made without inheritance; this one is for the child. The parent must close
  // its own copy after the start, since the reader sees the end only when no write handle is left.
  auto write = made(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

std::expected<Started, DWORD> create_process(const std::string& path, std::span<const std::string> args,
                                             Streams streams, DWORD flags, const wchar_t* environment) {
  std::vector<HANDLE> inherited{streams.input};
  for (HANDLE handle : {streams.output, streams.error}) {
    // The same handle twice makes the attribute list invalid.
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  }
  const InheritOnly attributes(std::move(inherited));
  if (attributes.error() != 0) return std::unexpected(attributes.error());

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
  if (environment != nullptr) flags |= CREATE_UNICODE_ENVIRONMENT;
  // The block is only read, whatever the parameter's type says.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, const_cast<wchar_t*>(environment), nullptr,
                        &startup.StartupInfo, &info)) {
    return std::unexpected(::GetLastError());
  }
  return Started{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

std::wstring environment_with(std::string_view name, std::string_view value) {
  const std::wstring wide_name = to_wide(name);
  const auto same_name = [&wide_name](std::wstring_view entry) {
    // "=C:=C:\dir" entries keep the drives' folders: their name starts at 1.
    const std::size_t equals = entry.find(L'=', 1);
    return equals == wide_name.size() &&
           ::CompareStringOrdinal(entry.data(), static_cast<int>(equals), wide_name.data(),
                                  static_cast<int>(wide_name.size()), TRUE) == CSTR_EQUAL;
  };
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW(); strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      if (!same_name(entry)) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
  }
  block.append(wide_name).append(L"=").append(to_wide(value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Made make_job(DWORD more_limits) {
  auto job = made(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last handle to the job ends the processes in it, so they do not outlive a parent
  // that exits or crashes.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | more_limits;
  if (!::SetInformationJobObject(job->get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(::GetLastError());
  }
  return job;
}

void release_job(HANDLE job) {
  // Zeroed limits take the kill-on-close flag away, along with any limits added by make_job(), so
  // the processes survive the closing of the job.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

Result<UniqueHandle> start_in_job(const std::string& path, std::span<const std::string> args, Streams streams,
                                  HANDLE job, const wchar_t* environment) {
  auto started = create_process(path, args, streams, CREATE_SUSPENDED | CREATE_NO_WINDOW, environment);
  if (!started) return fail(start_error(path, started.error()));
  DWORD err = 0;
  if (!::AssignProcessToJobObject(job, started->process.get())) {
    err = ::GetLastError();
  } else if (::ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
    err = ::GetLastError();
  }
  if (err != 0) {
    ::TerminateProcess(started->process.get(), kKilledExitCode);
    ::WaitForSingleObject(started->process.get(), INFINITE);
    return fail(start_error(path, err));
  }
  return std::move(started->process);
}

PipeReader::PipeReader(HANDLE pipe, Sink sink)
    : pipe_(pipe), sink_(std::move(sink)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  overlapped_.hEvent = event_.get();
}

// While a read is in flight the system writes into members of this object, so it must be finished
// before they go. The sink may still be called here, and whatever it refers to must be alive.
PipeReader::~PipeReader() { cancel(); }

// Delivers what has arrived without blocking. True means that a read is left in flight, whose
// event signals when to call again; false means that the pipe has ended.
bool PipeReader::pump() {
  while (open_) {
    if (!pending_) {
      ::ResetEvent(event_.get());
      // The read completed at once; finish() still fetches its byte count, without having to wait.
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

void PipeReader::drain() {
  // Settles the read in flight first, so that the loop can reuse the buffer and take the remaining
  // bytes in order.
  cancel();
  DWORD available = 0;
  // Reads only while bytes are waiting, so this returns even if some process still holds the write
  // end open.
  while (open_ && ::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    ::ResetEvent(event_.get());
    if (!::ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_) && ::GetLastError() != ERROR_IO_PENDING) {
      break;
    }
    pending_ = true;
    finish(true);
  }
}

/// Collects the read in flight; false when it has not completed and `wait`
/// is false.
bool PipeReader::finish(bool wait) {
  DWORD got = 0;
  const BOOL done = ::GetOverlappedResult(pipe_, &overlapped_, &got, wait ? TRUE : FALSE);
  // Still running, so pending_ stays set and buffer_ must not be touched.
  if (!done && ::GetLastError() == ERROR_IO_INCOMPLETE) return false;
  pending_ = false;
  if (!done) {
    // A cancelled read loses nothing; any other failure is the end,
    // normally the broken pipe of every writer having closed it.
    if (::GetLastError() != ERROR_OPERATION_ABORTED) open_ = false;
    return true;
  }
  // The view points into buffer_, which the next read overwrites, so the sink must copy what it
  // keeps. An empty write is not the end of the pipe.
  if (got > 0) sink_(std::string_view(buffer_, got));
  return true;
}

void PipeReader::cancel() {
  if (!pending_) return;
  ::CancelIoEx(pipe_, &overlapped_);
  // Cancelling is just a request, and the read may have completed before it. Waiting here delivers
  // such data and makes sure that the system is done with the buffer.
  finish(true);
}

}  // namespace tallowmere::process
