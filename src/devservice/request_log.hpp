// The request log: one line per request, "hh:mm:ss  METHOD PATH STATUS",
// written by a thread of its own so that output that blocks (a paused
// terminal, a full pipe) never holds up a reply. While the output blocks, up
// to `capacity` bytes of lines wait; lines beyond are dropped, and a line
// written once the output moves again says how many.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace tallowmere::devservice {

class RequestLog {
 public:
  static constexpr std::size_t default_capacity = 1 << 20;

  explicit RequestLog(std::ostream& out, std::size_t capacity = default_capacity);
  /// Writes what waits, then ends the writing thread.
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  /// Queues the line of a request answered now. Method and path come from
  /// the network: their control characters, bidirectional controls and
  /// bytes that are not UTF-8 are escaped as the agent escapes text.
  void record(std::string_view method, std::string_view path, int status);
  /// Returns once every line queued before the call is written.
  void flush();

 private:
  struct Line {
    std::int64_t at = 0;  // Unix seconds
    std::string method;
    std::string path;
    int status = 0;
  };

  void write_lines(std::stop_token stop);

  std::ostream& out_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any queued_;
  std::condition_variable written_;
  std::deque<Line> lines_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t recorded_ = 0;  // lines queued or dropped so far
  std::uint64_t handled_ = 0;   // of those, written or dropped
  std::jthread writer_;         // last: it starts once the rest is set up
};

}  // namespace tallowmere::devservice
