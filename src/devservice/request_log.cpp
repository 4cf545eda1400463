/*
 * Hands request lines from the threads that call record to one writer thread, through a queue
 * guarded by mu_. The writer swaps out the whole queue and formats and writes it unlocked, so
 * blocked output doesn't hold up record. The stream is held by reference and must outlive the log.
 */
#include "devservice/request_log.hpp"

#include <chrono>
#include <utility>

#include "base/clock.hpp"
#include "base/strings.hpp"

namespace tallowmere::devservice {

RequestLog::RequestLog(std::ostream& out, std::size_t capacity)
    : out_(out), capacity_(capacity), writer_([this](std::stop_token stop) { write_lines(stop); }) {}

RequestLog::~RequestLog() {
  writer_.request_stop();
  writer_.join();
}

void RequestLog::record(std::string_view method, std::string_view path, int status) {
  Line line{unix_seconds(std::chrono::system_clock::now()), std::string(method), std::string(path), status};
  // Measured before the line is moved into the queue. Counting the struct itself bounds short
  // lines too.
  const std::size_t size = sizeof line + line.method.size() + line.path.size();
  {
    std::lock_guard lock(mu_);
    ++recorded_;
    if (queued_bytes_ + size > capacity_) {
      ++dropped_;
      // A dropped line never reaches a batch, so it is counted here; otherwise handled_ could
      // never catch up with recorded_.
      ++handled_;
      return;
    }
    queued_bytes_ += size;
    lines_.push_back(std::move(line));
  }
  queued_.notify_one();
}

void RequestLog::flush() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = recorded_;
  written_.wait(lock, [&] { return handled_ >= target; });
}

void RequestLog::write_lines(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    // A stop request ends the wait too, but the loop returns only once the queue is empty.
    queued_.wait(lock, stop, [&] { return !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, and everything is written
    std::deque<Line> batch;
    batch.swap(lines_);
    // The batch being written no longer counts against the capacity.
    queued_bytes_ = 0;
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    lock.unlock();

    std::string text;
    for (const Line& line : batch) {
      text += local_clock_time(line.at);
      text += "  ";
      text += strings::escape_controls(line.method);
      text += ' ';
      text += strings::escape_controls(line.path);
      text += ' ';
      text += std::to_string(line.status);
      text += '\n';
    }
    // The lines dropped came after the ones in this batch.
    if (dropped > 0)
      text += local_clock_time(unix_now()) + "  (" + std::to_string(dropped) +
              " request lines dropped while the output was blocked)\n";
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    out_.clear();  // a failed write is dropped; the next lines try again

    lock.lock();
    handled_ += batch.size();
    written_.notify_all();
  }
}

}  // namespace tallowmere::devservice
