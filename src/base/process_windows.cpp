#include "base/process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "base/child_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/process_output.hpp"

namespace tallowmere::process {

namespace {

DWORD wait_timeout(const Context& ctx) {
  const auto deadline = ctx.deadline();
  if (!deadline) return INFINITE;
  return wait_milliseconds<DWORD>(*deadline - std::chrono::steady_clock::now(), INFINITE - 1);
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
  KeptOutput kept(done.output);
  std::optional<PipeReader> reader;
  if (pipe.read) {
    reader.emplace(pipe.read.get(), [&kept](std::string_view bytes) { kept.add(bytes.data(), bytes.size()); });
    if (!reader->ok()) return {"", start_error(path, ::GetLastError())};
  }

  const Streams streams{
      .input = null->get(),
      .output = capture == Capture::none ? null->get() : pipe.write.get(),
      .error = capture == Capture::combined ? pipe.write.get() : null->get(),
  };
  auto started = start_in_job(path, args, streams, job->get());
  pipe.write.reset();
  null->reset();
  if (!started) return {"", started.error()};

  const auto registration = ctx.on_cancel([cancelled] { ::SetEvent(cancelled->get()); });
  const HANDLE process = started->get();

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
  const Streams streams{null->get(), null->get(), null->get()};
  // No console of ours, not in our Ctrl+C group, and out of whatever job we
  // run in, so that closing that job does not end it. A job that allows no
  // breakaway refuses the flag: the program then starts inside it, which is
  // the most that job lets anyone do.
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto started = create_process(path, args, streams, kDetached | CREATE_BREAKAWAY_FROM_JOB);
  if (!started && started.error() == ERROR_ACCESS_DENIED) started = create_process(path, args, streams, kDetached);
  if (!started) return fail(start_error(path, started.error()));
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
/// PATHEXT is unset; for programs only, those of them that name programs.
std::vector<std::wstring> executable_extensions(Lookup lookup) {
  std::vector<std::wstring> extensions;
  for (auto& extension : split_list(wide_environment_variable("PATHEXT").value_or(L""))) {
    if (extension.empty()) continue;
    if (extension.front() != L'.') extension.insert(extension.begin(), L'.');
    extensions.push_back(lower(std::move(extension)));
  }
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  if (lookup == Lookup::programs) {
    std::erase_if(extensions, [](const std::wstring& extension) { return extension != L".com" && extension != L".exe"; });
  }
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

Result<std::string> look_path(std::string_view name, Lookup lookup) {
  const std::wstring file = to_wide(name);
  const auto extensions = executable_extensions(lookup);
  if (file.find_first_of(L"\\/:") != std::wstring::npos) {
    auto found = find_executable(file, extensions);
    if (!found) return fail(lookup_error(name, win32_text(found.error())));
    return to_utf8(*found);
  }
  for (std::wstring dir : split_list(wide_environment_variable("PATH").value_or(L""))) {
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
