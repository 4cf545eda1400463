// Holds request handlers (or any thread) until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tallowmere::testing {

class Gate {
 public:
  ~Gate() { open(); }

  /// Blocks until open() or until `limit` has passed, so a forgotten gate
  /// cannot hang a test for ever.
  void pass(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return open_; });
  }

  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace tallowmere::testing
