/*
 * Formats request lines and the note about lost ones, both stamped with the local time, and leaves
 * the writing to the LogWriter.
 */
#include "devservice/request_log.hpp"

#include "base/clock.hpp"
#include "base/strings.hpp"

namespace tallowmere::devservice {

std::string RequestLog::dropped_note(std::uint64_t dropped) {
  return local_clock_time(unix_now()) + "  (" + std::to_string(dropped) +
         " request lines dropped while the output was blocked)\n";
}

void RequestLog::record(std::string_view method, std::string_view path, int status) {
  std::string line = local_clock_time(unix_now());
  line += "  ";
  // Escaped before the newline is added, so a line break in the input cannot forge a second entry.
  line += strings::escape_controls(method);
  line += ' ';
  line += strings::escape_controls(path);
  line += ' ';
  line += std::to_string(status);
  line += '\n';
  out_.write(std::move(line));
}

}  // namespace tallowmere::devservice
