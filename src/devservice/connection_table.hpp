// The connections an HTTP server holds, each in the phase it is in and with
// that phase's deadline, apart from any server library. It says which to
// close: those whose deadline has passed, and at capacity the one that has
// waited longest for a whole request, so that a new client is served.
// Closing is the server's: `close` runs under the table's lock, and a
// connection stays in the table until closed() is called for it, so a
// handle never names a connection that has gone.
//
//   ConnectionTable table(timeouts, capacity, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
//   auto id = table.opened(fd, now);    // then head_received, replying, request_done
//   std::jthread watchdog([&](std::stop_token stop) { table.watch(stop); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tallowmere::devservice {

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;

  struct Timeouts {
    /// From the connection being ready for a request to the end of its
    /// body: a body sent slowly holds a connection no longer than a head.
    Clock::duration request{};
    /// From a reply being queued to its last byte sent.
    Clock::duration reply{};
  };

  /// At most `capacity` connections stay open: one more closes one that
  /// waits for its request.
  ConnectionTable(Timeouts timeouts, std::size_t capacity, std::function<void(int handle)> close);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  /// A new connection, awaiting its first request. Over capacity, closes
  /// the connection that has waited longest for a whole request (its head
  /// or its body still arriving), an idle one that has served a request
  /// before (kept alive) first; never the new one, nor one being answered.
  Id opened(int handle, Clock::time_point now);
  /// The head is in; the body, if any, arrives within the same deadline.
  void head_received(Id id);
  void replying(Id id, Clock::time_point now);
  /// The reply is out (or given up); the connection awaits its next request.
  void request_done(Id id, Clock::time_point now);
  /// The server has closed the connection; its handle may be reused.
  void closed(Id id);

  /// Closes the connections whose deadline is `now` or earlier; gives the
  /// next deadline, if any connection has one.
  std::optional<Clock::time_point> close_expired(Clock::time_point now);
  /// close_expired() as deadlines come, until `stop` is requested.
  void watch(std::stop_token stop);

  /// Connections open and not being closed.
  std::size_t open_count() const;

 private:
  enum class Phase { awaiting_request, receiving, replying };
  struct Entry {
    int handle = -1;
    Phase phase = Phase::awaiting_request;
    Clock::time_point since;  // start of the phase
    Clock::time_point deadline;
    bool served = false;
    bool closing = false;
  };
  // Connections waiting for a request, those to close first in front: idle
  // ones that served before, then by how long their request has taken.
  using WaitingKey = std::tuple<bool, Clock::time_point, Id>;

  void enter(Id id, Entry& entry, Phase phase, Clock::time_point now);
  void forget_phase(Id id, const Entry& entry);
  void close_locked(Id id, Entry& entry);
  static WaitingKey waiting_key(Id id, const Entry& entry) {
    return {!(entry.served && entry.phase == Phase::awaiting_request), entry.since, id};
  }

  const Timeouts timeouts_;
  const std::size_t capacity_;
  const std::function<void(int)> close_;
  mutable std::mutex mu_;
  std::condition_variable_any deadline_moved_;
  // The deadline watch() waits for (max: none); min while it does not wait.
  Clock::time_point watched_until_ = Clock::time_point::min();
  Id next_id_ = 1;
  std::size_t open_ = 0;
  std::unordered_map<Id, Entry> entries_;
  std::set<std::pair<Clock::time_point, Id>> deadlines_;
  std::set<WaitingKey> waiting_;  // every connection not being answered
};

}  // namespace tallowmere::devservice
