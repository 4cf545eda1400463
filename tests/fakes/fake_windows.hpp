// Shared pieces of the stand-in programs that Windows tests put on PATH in
// place of docker.exe and tasklist.exe. Each answers from files beside its
// own executable, which the test writes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <windows.h>

namespace tallowmere::fakes {

/// The program's own folder, with a trailing backslash.
std::wstring here();

/// The whole file beside the program, or nothing when it is missing.
std::optional<std::string> read_beside(const std::wstring& name);

/// Writes `data` to a standard stream (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE).
void put(DWORD stream, const std::string& data);

/// The arguments after the program name, as UTF-8.
std::vector<std::string> arguments();

/// Appends one line "[arg][arg]..." to calls.log beside the program.
void log_call(std::span<const std::string> args);

/// The exit status written in the file `name` beside the program; 0 when missing.
int status_from(const std::wstring& name);

/// Never returns when `args` mark this process as the child that
/// hang_with_child starts.
void hang_if_child(std::span<const std::string> args);

/// Starts this program again as a child that never ends and holds our
/// standard streams, as a real tool's helper would, writes "PID CHILDPID" to
/// NAME.pids beside the program, and never returns: a job kill must take both.
[[noreturn]] void hang_with_child(const std::wstring& name);

}  // namespace tallowmere::fakes
