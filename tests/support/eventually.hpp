// Bounded waits for something another thread or process does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tallowmere::testing {

/// True once `ready` holds; false when it does not within `limit`, so a
/// missing event fails the test instead of hanging it.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// True once the file at `path` has content (another process wrote it)
/// within `limit`.
inline bool eventually_written(const std::filesystem::path& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return eventually(
      [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return !error && size > 0;
      },
      limit);
}

}  // namespace tallowmere::testing
