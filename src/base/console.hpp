// The program's command line and standard output as UTF-8 text, whatever
// the system's own text encoding at its boundary.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::console {

/// The command-line arguments of main, the program's name first, as UTF-8.
/// POSIX only: on Windows main's `argv` has been through the ANSI code page
/// and lost what it cannot hold, and wmain's is read instead
/// (console_windows.hpp).
std::vector<std::string> arguments(int argc, char** argv);

/// Writes UTF-8 text straight to standard output, past the C and C++
/// buffers, so that a write blocked here leaves nothing for the process's
/// exit to wait on: a Windows console gets it as UTF-16 (WriteConsoleW), a
/// file or pipe gets the bytes. Blocks while the output does; false when the
/// text could not be written. The text should end on a whole character.
bool write_standard_output(std::string_view text);

/// While it lives, the UTF-8 text written to std::cout and std::cerr reaches
/// the reader intact: a Windows console gets it as UTF-16, a file or pipe
/// gets the bytes unchanged. POSIX systems need nothing of it.
class Utf8Output {
 public:
  Utf8Output();
  Utf8Output(const Utf8Output&) = delete;
  Utf8Output& operator=(const Utf8Output&) = delete;
  ~Utf8Output();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallowmere::console
