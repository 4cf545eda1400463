// Cancellation and deadlines, passed by const reference as the first argument
// of every operation that may block. A derived context ends when its parent
// ends, when its own canceller runs or when its deadline passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "base/steady_time.hpp"

namespace tallowmere {

class Context;

/// Cancels the context it was made with; running it again does nothing.
/// Destroying it cancels too, so a derived context never outlives its scope.
class Canceller {
 public:
  Canceller() = default;
  Canceller(Canceller&&) noexcept = default;
  Canceller& operator=(Canceller&&) noexcept;
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  ~Canceller();

  void operator()();

 private:
  friend class Context;
  explicit Canceller(std::shared_ptr<void> state) : state_(std::move(state)) {}
  std::shared_ptr<void> state_;
};

/// Keeps a callback registered with Context::on_cancel; removes it when
/// destroyed or assigned over. When the callback is running on another thread
/// at that moment, the removal waits for it to return, so what the callback
/// uses may be destroyed right after; the owner must therefore not hold a lock
/// that the callback takes. A callback may end its own registration.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  friend class Context;
  CancelRegistration(std::weak_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void remove() noexcept;
  std::weak_ptr<void> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  /// The root context: never cancelled, no deadline.
  static Context background();

  static std::pair<Context, Canceller> with_cancel(const Context& parent);
  /// Ends at `deadline` (or earlier when the parent does).
  static std::pair<Context, Canceller> with_deadline(const Context& parent, SteadyTime deadline);
  static std::pair<Context, Canceller> with_timeout(const Context& parent, Duration limit);

  /// True once cancelled or past the effective deadline.
  bool done() const;
  /// "context canceled" or "context deadline exceeded" once done, else nothing.
  [[nodiscard]] std::optional<Error> err() const;
  /// True when the context ended because a deadline (its own or a parent's) passed.
  bool deadline_exceeded() const;
  /// The earliest deadline of this context and its parents.
  std::optional<SteadyTime> deadline() const;

  /// Blocks until the context is done or `until` has come; returns done().
  bool wait_until(SteadyTime until) const;
  bool wait_for(Duration limit) const;

  /// Runs `callback` once when the context is cancelled (explicitly or through
  /// a parent), at once if it already is. Deadlines do not run callbacks:
  /// code that blocks must bound its waits by deadline() itself.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

 private:
  friend class Canceller;
  friend class CancelRegistration;
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, Canceller> derive(const Context& parent, std::optional<SteadyTime> deadline);
  std::shared_ptr<State> state_;
};

}  // namespace tallowmere
