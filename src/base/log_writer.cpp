#include "base/log_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tallowmere {

struct LogWriter::State {
  State(Sink s, DropNote n, std::size_t c) : sink(std::move(s)), note(std::move(n)), capacity(c) {}

  const Sink sink;
  const DropNote note;
  const std::size_t capacity;

  std::mutex mu;
  std::condition_variable queued;
  std::condition_variable handed;
  std::deque<std::string> lines;
  std::size_t queued_bytes = 0;
  std::uint64_t dropped_lines = 0;  // since the writer last took the queue
  std::uint64_t written = 0;        // write() calls so far
  std::uint64_t handled = 0;        // of those, handed to the sink or dropped
  bool stopping = false;

  void drain() {
    std::unique_lock lock(mu);
    for (;;) {
      queued.wait(lock, [&] { return !lines.empty() || stopping; });
      if (lines.empty()) return;  // stopping, and everything is written
      std::deque<std::string> batch;
      batch.swap(lines);
      queued_bytes = 0;
      const std::uint64_t dropped = std::exchange(dropped_lines, 0);
      lock.unlock();

      std::string text;
      for (const std::string& line : batch) text += line;
      // The lines dropped came after the ones in this batch.
      if (dropped > 0) text += note(dropped);
      sink(text);

      lock.lock();
      handled += batch.size();
      handed.notify_all();
    }
  }
};

LogWriter::LogWriter(Sink sink, DropNote note, std::size_t capacity, std::chrono::milliseconds close_limit)
    : state_(std::make_shared<State>(std::move(sink), std::move(note), capacity)),
      thread_([state = state_] { state->drain(); }),
      close_limit_(close_limit) {}

LogWriter::~LogWriter() {
  const bool written = flush(close_limit_);
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->queued.notify_all();
  // A thread still blocked in the sink keeps the state alive through its own
  // reference; waiting for it would hand the block on to our caller.
  if (written) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LogWriter::write(std::string lines) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->written;
    // Once dropping, drop until the writer has caught up, so that the note
    // follows every line that was kept.
    if (state_->dropped_lines > 0 || state_->queued_bytes + lines.size() > state_->capacity) {
      state_->dropped_lines +=
          std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')));
      ++state_->handled;
      return;
    }
    state_->queued_bytes += lines.size();
    state_->lines.push_back(std::move(lines));
  }
  state_->queued.notify_one();
}

bool LogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  const std::uint64_t target = state_->written;
  return state_->handed.wait_for(lock, limit, [&] { return state_->handled >= target; });
}

LogWriter::Sink stream_sink(std::ostream& out) {
  return [&out](std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    out.clear();
  };
}

LogStream::LogStream(LogWriter& writer) : std::ostream(nullptr), buffer_(writer) { rdbuf(&buffer_); }

LogStream::Buffer::int_type LogStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize LogStream::Buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    writer_.write(pending_.substr(0, end + 1));
    pending_.erase(0, end + 1);
  }
  return n;
}

}  // namespace tallowmere
