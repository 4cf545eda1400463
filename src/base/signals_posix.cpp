#include "base/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <utility>

namespace tallowmere {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // EPIPE and EFBIG instead: a log line to a closed pipe is dropped, a save
  // past the size limit fails and removes its temporary file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

struct StopSignals::Watcher {
  Canceller cancel;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void run() {
    const sigset_t set = stop_set();
    bool cancelled = false;
    for (;;) {
      int signo = 0;
      if (sigwait(&set, &signo) != 0) continue;
      if (stopping.load()) return;
      if (!cancelled) {
        cancelled = true;
        cancel();
      }
    }
  }
};

StopSignals::StopSignals(const Context& parent) : context_(Context::background()) {
  auto [ctx, cancel] = Context::with_cancel(parent);
  context_ = std::move(ctx);
  watcher_ = std::make_unique<Watcher>();
  watcher_->cancel = std::move(cancel);
  // The watcher must hold the signals blocked too, or a signal could end the
  // process before sigwait sees it.
  block_stop_signals();
  watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

StopSignals::~StopSignals() { stop(); }

void StopSignals::stop() {
  if (!watcher_ || !watcher_->thread.joinable()) return;
  watcher_->stopping.store(true);
  // Wakes the watcher's sigwait with a signal aimed at that thread alone.
  pthread_kill(watcher_->thread.native_handle(), SIGTERM);
  watcher_->thread.join();
}

}  // namespace tallowmere
