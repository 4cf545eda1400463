// The agent's log as a test reads it: one message a line, each after its
// "hh:mm:ss  " time stamp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::testing {

/// The messages of a finished log, stamps removed. Every line must carry its
/// stamp and end in a line end (both checked).
std::vector<std::string> log_messages(std::string_view out);

/// The messages of a log still being written, stamps removed; its last line
/// may be unfinished, so nothing is checked.
std::vector<std::string> log_messages_so_far(std::string_view out);

}  // namespace tallowmere::testing
