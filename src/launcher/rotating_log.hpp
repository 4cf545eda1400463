// The background agent's log: its output appended to <dir>/agent.log, which
// is rotated by size. Rotation happens only between lines, so every line
// lands whole in one file. Each file starts with a UTF-8 byte order mark and
// every line ends with CRLF, so that any Windows editor reads it; a line the
// child already ended with CRLF keeps that one end, and nothing else of its
// bytes changes:
//
//   auto log = RotatingLog::open(dir, {.limit = 1 << 20, .keep = 5});
//   log->write_output(bytes_from_the_child);   // any cut, any size
//   log->finish_output();                      // the child's output ended
//   log->write_line(stamped_line(now, "..."));  // a line of our own
//   if (log->behind()) log->catch_up();        // later, when a write failed
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tallowmere::launcher {

/// The most bytes of one line of output that the log keeps: the rest of a
/// longer line is cut off, and a marker at its end names how many bytes.
inline constexpr std::size_t kLogLineLimit = 16 * 1024;

struct LogRotation {
  /// A file is rotated before a line would take it past this many bytes
  /// (its byte order mark and CRLF ends counted). A single line longer than
  /// that gets a file of its own.
  std::uint64_t limit = 1024 * 1024;
  /// Older files kept: agent.log.1 (the newest) to agent.log.<keep>.
  int keep = 5;
  /// Whole lines held in memory while agent.log cannot be written (another
  /// program holds it without sharing, the disk is full); past this many
  /// bytes the oldest are dropped, and a line of ours counts them.
  std::size_t backlog = 256 * 1024;
};

/// A folder removed while the log is open is made again by the next write.
/// A failed append loses no line: the lines wait (see LogRotation::backlog)
/// and go first on the next write or catch_up(); the write that failed
/// returns the failure. A failed rotation (a reader holding agent.log.1 on
/// Windows, say) loses none either: the lines go on into agent.log, the next
/// attempt comes after another `limit` bytes, and the write that met the
/// failure returns it.
class RotatingLog {
 public:
  /// Creates `dir` and its parents when missing; appends to the agent.log
  /// there, counting what it already holds.
  static Result<RotatingLog> open(const std::string& dir, LogRotation rotation);

  const std::string& path() const { return path_; }

  /// Appends a child's output. Whole lines go to the file; an unfinished last
  /// line is held until its line break comes or finish_output() is called.
  /// A line is kept up to kLogLineLimit bytes (cut between UTF-8 characters).
  Result<> write_output(std::string_view bytes);

  /// The output has ended: a held or unfinished line is ended with a line
  /// break.
  Result<> finish_output();

  /// Appends `line` of our own, ending it with a line break if it has none
  /// (each line break in it as CRLF).
  /// Output held back stays held, so a child's line is never cut by ours.
  Result<> write_line(std::string_view line);

  /// True while lines wait for a failed append to succeed.
  bool behind() const { return !waiting_.empty() || lost_ > 0; }

  /// Writes the lines that wait, if any: first a line counting those that
  /// were dropped, then the rest in order.
  Result<> catch_up();

 private:
  RotatingLog(std::string dir, LogRotation rotation, std::uint64_t size);
  /// Adds `part` (no line break in it) to the held line, up to kLogLineLimit.
  void hold(std::string_view part);
  /// Ends the held line and puts it in line to be written.
  void end_held_line();
  /// After a failed append: drops the oldest waiting lines past the backlog.
  void drop_past_backlog();
  /// Writes whole lines from the front of `lines`, rotating between them, and
  /// takes what was written off; stops at the first failed append. A failed
  /// rotation goes into `rotated` and is not tried again.
  Result<> write_lines(std::string_view& lines, Result<>& rotated);
  /// Appends whole lines; when the folder has gone meanwhile, makes it
  /// again and starts agent.log there with a line of ours that says so.
  Result<> append(std::string_view lines);
  /// Makes the folder again if it is missing; true when it did.
  bool remake_folder();
  Result<> rotate();
  std::string numbered(int n) const;

  std::string path_;
  LogRotation rotation_;
  std::uint64_t size_ = 0;
  std::uint64_t rotate_at_ = 0;  // the limit, or further once a rotation failed
  std::string held_;             // the output's unfinished last line, up to kLogLineLimit
  std::uint64_t cut_ = 0;        // bytes of the held line past kLogLineLimit
  std::string waiting_;          // whole lines not written yet: those a failed append left
  std::uint64_t lost_ = 0;       // lines dropped from waiting_, not yet told
  bool torn_ = false;            // a failed append left part of a line in the file
};

/// One line of the launcher's own in the agent's log style:
/// "hh:mm:ss  message\n" in local time, control characters escaped.
std::string stamped_line(WallTime when, std::string_view message);

}  // namespace tallowmere::launcher
