#include "devservice/connection_table.hpp"

namespace tallowmere::devservice {

ConnectionTable::ConnectionTable(Timeouts timeouts, std::size_t capacity, std::function<void(int handle)> close)
    : timeouts_(timeouts), capacity_(capacity), close_(std::move(close)) {}

ConnectionTable::Id ConnectionTable::opened(int handle, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const Id id = next_id_++;
  Entry& entry = entries_[id];
  entry.handle = handle;
  enter(id, entry, Phase::awaiting_request, now);
  ++open_;
  while (open_ > capacity_) {
    auto victim = waiting_.begin();
    if (victim != waiting_.end() && std::get<Id>(*victim) == id) ++victim;
    if (victim == waiting_.end()) break;
    const Id victim_id = std::get<Id>(*victim);
    close_locked(victim_id, entries_.at(victim_id));
  }
  return id;
}

void ConnectionTable::head_received(Id id) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.closing) return;
  Entry& entry = found->second;
  forget_phase(id, entry);
  entry.phase = Phase::receiving;
  deadlines_.emplace(entry.deadline, id);
  waiting_.insert(waiting_key(id, entry));
}

void ConnectionTable::replying(Id id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (auto found = entries_.find(id); found != entries_.end() && !found->second.closing)
    enter(id, found->second, Phase::replying, now);
}

void ConnectionTable::request_done(Id id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.closing) return;
  // idle_key() depends on `served`, so the old key must be erased before the flag changes;
  // otherwise a stale member could stay in idle_.
  forget_phase(id, found->second);
  found->second.served = true;
  enter(id, found->second, Phase::awaiting_request, now);
}

void ConnectionTable::closed(Id id) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // A closing connection was already uncounted by close_locked(); taking it off again would make
  // open_ too low.
  if (!found->second.closing) {
    forget_phase(id, found->second);
    --open_;
  }
  entries_.erase(found);
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::close_expired(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Each pass removes the front deadline through close_locked(), so the loop ends. The lookup by
  // id holds because closed() drops a live entry's deadline before erasing the entry.
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const Id id = deadlines_.begin()->second;
    close_locked(id, entries_.at(id));
  }
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

void ConnectionTable::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const auto next = close_expired(Clock::now());
    std::unique_lock lock(mu_);
    // A deadline set meanwhile that comes before `next` was not seen: look again.
    if (!deadlines_.empty() && (!next || deadlines_.begin()->first < *next)) continue;
    // Set under the same lock as the check above and held until the wait begins, so no earlier
    // deadline slips in between. With no deadline the value is max, and any new one wakes the
    // wait.
    watched_until_ = next.value_or(Clock::time_point::max());
    const auto moved = [this] { return watched_until_ == Clock::time_point::min(); };
    if (next) {
      deadline_moved_.wait_until(lock, stop, *next, moved);
    } else {
      deadline_moved_.wait(lock, stop, moved);
    }
    watched_until_ = Clock::time_point::min();
  }
}

std::size_t ConnectionTable::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ConnectionTable::enter(Id id, Entry& entry, Phase phase, Clock::time_point now) {
  forget_phase(id, entry);
  entry.phase = phase;
  entry.since = now;
  entry.deadline = now + (phase == Phase::replying ? timeouts_.reply : timeouts_.request);
  deadlines_.emplace(entry.deadline, id);
  if (phase != Phase::replying) waiting_.insert(waiting_key(id, entry));
  if (entry.deadline < watched_until_) {
    watched_until_ = Clock::time_point::min();
    deadline_moved_.notify_all();
  }
}

void ConnectionTable::forget_phase(Id id, const Entry& entry) {
  deadlines_.erase({entry.deadline, id});
  if (entry.phase != Phase::replying) waiting_.erase(waiting_key(id, entry));
}

void ConnectionTable::close_locked(Id id, Entry& entry) {
  forget_phase(id, entry);
  entry.closing = true;
  --open_;
  // Runs with mu_ held, so the callback must not call back into the table: the mutex is not
  // recursive.
  close_(entry.handle);
}

}  // namespace tallowmere::devservice
