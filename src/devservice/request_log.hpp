// The request log: one line per request, "hh:mm:ss  METHOD PATH STATUS",
// queued on a LogWriter so that output that blocks (a paused terminal, a
// full pipe) never holds up a reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_writer.hpp"

namespace tallowmere::devservice {

class RequestLog {
 public:
  explicit RequestLog(LogWriter& out) : out_(out) {}

  /// The writer's note for lines its blocked output lost.
  static std::string dropped_note(std::uint64_t dropped);

  /// Queues the line of a request answered now. Method and path come from
  /// the network: their control characters, bidirectional controls and
  /// bytes that are not UTF-8 are escaped as the agent escapes text.
  void record(std::string_view method, std::string_view path, int status);
  /// Waits, for at most `limit`, until every line queued before the call is
  /// written; false when the limit passed.
  bool flush(std::chrono::milliseconds limit) { return out_.flush(limit); }

 private:
  LogWriter& out_;
};

}  // namespace tallowmere::devservice
