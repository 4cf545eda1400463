// The background agent's log: its output appended to <dir>/agent.log, which
// is rotated by size. Rotation happens only between lines, so every line
// lands whole in one file and none is lost:
//
//   auto log = RotatingLog::open(dir, {.limit = 1 << 20, .keep = 5});
//   log->write_output(bytes_from_the_child);   // any cut, any size
//   log->finish_output();                      // the child's output ended
//   log->write_line(stamped_line(now, "..."));  // a line of our own
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tallowmere::launcher {

struct LogRotation {
  /// A file is rotated before a line would take it past this many bytes. A
  /// single line longer than that gets a file of its own.
  std::uint64_t limit = 1024 * 1024;
  /// Older files kept: agent.log.1 (the newest) to agent.log.<keep>.
  int keep = 5;
};

/// A failed rotation (a reader holding agent.log.1 on Windows, say) loses no
/// line: they go on into agent.log, the next attempt comes after another
/// `limit` bytes, and the write that met the failure returns it.
class RotatingLog {
 public:
  /// Creates `dir` and its parents when missing; appends to the agent.log
  /// there, counting what it already holds.
  static Result<RotatingLog> open(const std::string& dir, LogRotation rotation);

  const std::string& path() const { return path_; }

  /// Appends a child's output. Whole lines go to the file; an unfinished last
  /// line is held until its line break comes or finish_output() is called.
  /// A held line longer than the limit is written as it grows (so memory
  /// stays bounded), and no rotation comes before its end.
  Result<> write_output(std::string_view bytes);

  /// The output has ended: a held or unfinished line is ended with a line
  /// break.
  Result<> finish_output();

  /// Appends `line` (which ends with a line break) of our own. Output held
  /// back stays held, so a child's line is never cut by ours; only an
  /// unfinished line past the limit, already in the file, is ended first.
  Result<> write_line(std::string_view line);

 private:
  RotatingLog(std::string dir, LogRotation rotation, std::uint64_t size);
  /// Writes `lines`, which end with a line break, rotating between lines.
  Result<> append_lines(std::string_view lines);
  Result<> append(std::string_view bytes);
  Result<> rotate();
  std::string numbered(int n) const;

  std::string path_;
  LogRotation rotation_;
  std::uint64_t size_ = 0;
  std::uint64_t rotate_at_ = 0;  // the limit, or further once a rotation failed
  std::string held_;             // the output's unfinished last line
  bool mid_line_ = false;        // an unfinished line is partly in the file
};

/// One line of the launcher's own in the agent's log style:
/// "hh:mm:ss  message\n" in local time, control characters escaped.
std::string stamped_line(WallTime when, std::string_view message);

}  // namespace tallowmere::launcher
