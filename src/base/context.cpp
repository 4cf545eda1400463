#include "base/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tallowmere {

namespace {
enum class Ending { none, canceled, deadline };

const Error& canceled_error() {
  static const Error e("context canceled");
  return e;
}
const Error& deadline_error() {
  static const Error e("context deadline exceeded");
  return e;
}
}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  // Effective: the earliest along the chain. Set before the parent lists this
  // state and never changed, so it is read without the lock.
  std::optional<SteadyTime> deadline;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // the context ended, or a callback returned
  Ending ending = Ending::none;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t running = 0;  // id of the callback being run, 0 for none
  std::thread::id runner;     // the thread that runs it

  Ending ending_now() const {
    std::lock_guard lock(mu);
    if (ending != Ending::none) return ending;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Ending::deadline;
    return Ending::none;
  }

  void cancel(Ending why) {
    std::vector<std::weak_ptr<State>> to_cancel;
    {
      std::lock_guard lock(mu);
      if (ending != Ending::none) return;
      // A deadline that has passed wins over a later plain cancel.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) why = Ending::deadline;
      ending = why;
      to_cancel.swap(children);
    }
    cv.notify_all();
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->cancel(why);
    }
    run_callbacks();
  }

  // One at a time and marked as running, so that a registration removed
  // meanwhile can wait for its own. Only the thread that set `ending` gets
  // here, and once it is set no callback is added.
  void run_callbacks() {
    std::unique_lock lock(mu);
    while (!callbacks.empty()) {
      auto [id, fn] = std::move(callbacks.front());
      callbacks.erase(callbacks.begin());
      running = id;
      runner = std::this_thread::get_id();
      lock.unlock();
      fn();
      fn = nullptr;  // what it holds goes before its registration may end
      lock.lock();
      running = 0;
      cv.notify_all();
    }
  }
};

Canceller& Canceller::operator=(Canceller&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

Canceller::~Canceller() { (*this)(); }

void Canceller::operator()() {
  if (auto state = std::static_pointer_cast<Context::State>(state_)) {
    state->cancel(Ending::canceled);
  }
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    remove();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { remove(); }

void CancelRegistration::remove() noexcept {
  // A running callback keeps its state alive, so an expired one runs none.
  if (auto state = std::static_pointer_cast<Context::State>(state_.lock())) {
    std::unique_lock lock(state->mu);
    std::erase_if(state->callbacks, [this](const auto& entry) { return entry.first == id_; });
    // Waiting on the thread that runs the callback would never end.
    state->cv.wait(lock, [&] { return state->running != id_ || state->runner == std::this_thread::get_id(); });
  }
  state_.reset();
  id_ = 0;
}

Context Context::background() {
  static const auto root = std::make_shared<State>();
  return Context(root);
}

std::pair<Context, Canceller> Context::derive(const Context& parent, std::optional<SteadyTime> deadline) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->deadline = parent.state_->deadline;
  if (deadline) state->deadline = state->deadline ? std::min(*state->deadline, *deadline) : *deadline;
  Ending parent_ending;
  {
    std::lock_guard lock(parent.state_->mu);
    parent_ending = parent.state_->ending;
    if (parent_ending == Ending::none) {
      std::erase_if(parent.state_->children, [](const auto& weak) { return weak.expired(); });
      parent.state_->children.push_back(state);
    }
  }
  if (parent_ending != Ending::none) state->cancel(parent_ending);
  return {Context(state), Canceller(state)};
}

std::pair<Context, Canceller> Context::with_cancel(const Context& parent) { return derive(parent, std::nullopt); }

std::pair<Context, Canceller> Context::with_deadline(const Context& parent, SteadyTime deadline) {
  return derive(parent, deadline);
}

std::pair<Context, Canceller> Context::with_timeout(const Context& parent, Duration limit) {
  return with_deadline(parent, add_saturated(std::chrono::steady_clock::now(), limit));
}

bool Context::done() const { return state_->ending_now() != Ending::none; }

std::optional<Error> Context::err() const {
  switch (state_->ending_now()) {
    case Ending::none: return std::nullopt;
    case Ending::canceled: return canceled_error();
    case Ending::deadline: return deadline_error();
  }
  return std::nullopt;
}

bool Context::deadline_exceeded() const { return state_->ending_now() == Ending::deadline; }

std::optional<SteadyTime> Context::deadline() const { return state_->deadline; }

bool Context::wait_until(SteadyTime until) const {
  if (state_->deadline) until = std::min(until, *state_->deadline);
  std::unique_lock lock(state_->mu);
  const auto ended = [this] { return state_->ending != Ending::none; };
  if (until == SteadyTime::max()) {
    state_->cv.wait(lock, ended);
  } else {
    state_->cv.wait_until(lock, until, ended);
  }
  lock.unlock();
  return done();
}

bool Context::wait_for(Duration limit) const {
  return wait_until(add_saturated(std::chrono::steady_clock::now(), limit));
}

CancelRegistration Context::on_cancel(std::function<void()> callback) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->ending == Ending::none) {
      id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(callback));
    }
  }
  if (id == 0) {
    callback();
    return {};
  }
  return CancelRegistration(state_, id);
}

}  // namespace tallowmere
