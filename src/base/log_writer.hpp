// A log writer that never holds up its callers: lines wait in a bounded
// queue that a thread of its own hands to the output. While the output
// blocks (a paused terminal, a pipe nobody reads), up to `capacity` bytes
// of lines wait; lines beyond are dropped until the writer catches up, and
// a note written after the lines that waited says how many were lost.
//
//   LogWriter log(console::write_standard_output, [](std::uint64_t n) { return note(n); });
//   log.write("12:00:00  started\n");
//   ...
//   log.flush(std::chrono::seconds(1));  // at exit: the output may never move again
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace tallowmere {

class LogWriter {
 public:
  /// Writes text to the output; text it could not write is lost, and later
  /// text tries again. It may block for as long as the output does.
  using Sink = std::function<void(std::string_view text)>;
  /// The note, a whole line with its LF, saying that `dropped` lines were
  /// lost while the output was blocked.
  using DropNote = std::function<std::string(std::uint64_t dropped)>;

  static constexpr std::size_t default_capacity = 1 << 20;
  /// What the destructor gives the output to take the lines still waiting.
  static constexpr std::chrono::milliseconds default_close_limit{1000};

  LogWriter(Sink sink, DropNote note, std::size_t capacity = default_capacity,
            std::chrono::milliseconds close_limit = default_close_limit);
  /// Waits up to the close limit for the lines still queued, then returns
  /// whatever the output does: a writing thread still blocked in the sink is
  /// left to end with the process, owning the sink.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  /// Queues one or more whole lines, or drops them when the queue is full
  /// (or already dropping): never waits for the output.
  void write(std::string lines);
  /// Waits until every line queued before the call has been handed to the
  /// sink or dropped, for at most `limit`; false when the limit passed.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  const std::chrono::milliseconds close_limit_;
};

/// A sink that writes to `out` and flushes it; a failed write leaves the
/// stream usable for the next text.
LogWriter::Sink stream_sink(std::ostream& out);

/// A std::ostream over a LogWriter, for code that logs to a stream: each
/// line written to it, up to and with its LF, is queued whole. One thread
/// at a time, as any stream.
class LogStream : public std::ostream {
 public:
  explicit LogStream(LogWriter& writer);

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(LogWriter& writer) : writer_(writer) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    LogWriter& writer_;
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace tallowmere
