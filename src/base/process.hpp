// Child processes: run a program with an argument vector (never through a
// shell), start one detached, and look a name up in PATH.
//
// A run child gets its own process group (on Windows a job object) and an
// empty standard input; when the context ends while it runs, the whole group
// is killed. Every child that is waited for is reaped on every path.
//
//   auto done = process::run(ctx, "/usr/bin/docker", {"ps", "-a"}, process::Capture::combined);
//   if (done.error) ... done.error->message() is e.g. "exit status 1"
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tallowmere::process {

/// The most a run keeps of a child's output. The rest is still read, so the
/// child never blocks on a full pipe, and dropped.
inline constexpr std::size_t kOutputLimit = 1048576;

/// What a run keeps of the child's output.
enum class Capture {
  combined,     // stdout and stderr into one buffer, in the order they arrive
  stdout_only,  // stdout; stderr goes to the null device
  none,         // stdout and stderr go to the null device
};

struct [[nodiscard]] Completion {
  /// The first kOutputLimit bytes captured, also when the run failed. A
  /// failure to allocate room for them keeps what was kept so far; it never
  /// ends the process.
  std::string output;
  /// None on exit status 0. Otherwise the context's error when it had ended
  /// before the start, "fork/exec PATH: REASON" when the start failed,
  /// "exit status N", or "signal: NAME" (a child killed at the limit reads
  /// "signal: killed").
  std::optional<Error> error;
};

/// Runs the program at `path` with `args` as its arguments after the name and
/// waits until it has ended and its output has been read to the end. Standard
/// input is the null device; environment and working directory are ours. The
/// context's deadline and cancellation end the wait on every path: the
/// child's group is then killed and the child reaped. A start that cannot be
/// set up as described fails with "fork/exec PATH: REASON" and runs nothing.
Completion run(const Context& ctx, const std::string& path, std::span<const std::string> args, Capture capture);

/// Starts the program at `path` with all standard streams on the null device,
/// in a session of its own, and does not wait for it: it lives on after us
/// (on Windows also after the job we run in is closed, when that job allows
/// breaking away).
/// Only a failure to start is reported ("fork/exec PATH: REASON").
Result<> start_detached(const std::string& path, std::span<const std::string> args);

/// Which files a lookup takes on Windows; elsewhere the two are the same.
enum class Lookup {
  any,       // every extension PATHEXT lists, scripts (.bat, .cmd) included
  programs,  // of those only .com and .exe: what starts without cmd.exe, which
             // would read the arguments as a command line of its own
};

/// The path of the executable `name` in the directories of PATH. A name with
/// a "/" is checked as given. On Windows PATH is split at ";", a name
/// without an extension listed in PATHEXT (as `lookup` narrows it) gets each
/// of them appended, and a name with "\", "/" or a drive is checked as given. A match in a
/// relative directory (an empty PATH entry counts as ".") is refused, so the
/// working directory never supplies a program. Errors:
/// `exec: "NAME": executable file not found in $PATH` or
/// `exec: "NAME": cannot run executable found relative to current directory`.
Result<std::string> look_path(std::string_view name, Lookup lookup = Lookup::any);

}  // namespace tallowmere::process
