// The Windows pieces of a child process that process::run and the background
// launcher share: its standard streams, its start inside a job object and
// the overlapped reading of its output pipe. For Windows platform files only.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <windows.h>

#include "base/error.hpp"
#include "base/handle_windows.hpp"

namespace tallowmere::process {

/// What a killed child's exit code reads as; process::run reports
/// "signal: killed" for it, as the POSIX side does.
inline constexpr UINT kKilledExitCode = 1;

/// "fork/exec PATH: REASON", as a failed start reads on every system.
Error start_error(const std::string& path, DWORD err);

/// A set-up step's handle, or the Windows error that it failed with.
using Made = std::expected<UniqueHandle, DWORD>;

/// `handle` owned, or the last Windows error when the call that returned it failed.
Made made(HANDLE handle);

/// The null device, inheritable, so that a child can have it as a standard stream.
Made open_null();

/// A pipe whose read end we wait on with overlapped reads (an anonymous pipe
/// cannot do that) and whose write end a child inherits.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};
[[nodiscard]] std::expected<Pipe, DWORD> make_pipe();

struct Streams {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

struct Started {
  UniqueHandle process;
  UniqueHandle thread;
};

/// Starts `path` with `args` quoted by the Windows rules; the given standard
/// streams are the only handles it inherits. `environment`: a block of its
/// own (environment_with()), or null for ours. A failure is the Windows
/// error, so that a caller can tell a refused creation flag from a missing
/// program.
[[nodiscard]] std::expected<Started, DWORD> create_process(const std::string& path, std::span<const std::string> args,
                                                           Streams streams, DWORD flags,
                                                           const wchar_t* environment = nullptr);

/// Our environment with `name` set to `value` (any entry of that name, in
/// any letter case, replaced), as a block for create_process(): a child's
/// own settings never pass through our environment to later children.
std::wstring environment_with(std::string_view name, std::string_view value);

/// A job that kills every process in it when its last handle closes, so a
/// child's descendants go with it, also when this process dies first.
/// `more_limits` are added to JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
Made make_job(DWORD more_limits = 0);

/// Lets what a child left running live on when the job's handle closes.
void release_job(HANDLE job);

/// Starts `path` suspended with CREATE_NO_WINDOW, puts it into `job` and only
/// then lets it run, so nothing it starts escapes the job. Returns the
/// process handle. When it cannot be put into the job or let run, it is
/// ended and the start fails: nothing is left suspended for a caller to wait on.
Result<UniqueHandle> start_in_job(const std::string& path, std::span<const std::string> args, Streams streams,
                                  HANDLE job, const wchar_t* environment = nullptr);

/// The read end of an output pipe with one overlapped read in flight at a
/// time; what arrives goes to the sink in arrival order.
class PipeReader {
 public:
  using Sink = std::function<void(std::string_view)>;
  PipeReader(HANDLE pipe, Sink sink);
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool ok() const { return static_cast<bool>(event_); }
  bool open() const { return open_; }
  /// Signalled when a read has completed: wait on it, then pump().
  HANDLE event() const { return event_.get(); }

  /// Reads what has arrived until a read has to wait; false once the pipe
  /// is closed by every writer (or fails).
  bool pump();

  /// After the writers are gone or killed: takes what the pipe still holds
  /// and leaves no read in flight.
  void drain();

 private:
  bool finish(bool wait);
  void cancel();

  HANDLE pipe_;
  Sink sink_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  bool open_ = true;
  bool pending_ = false;
  char buffer_[16384];
};

}  // namespace tallowmere::process
