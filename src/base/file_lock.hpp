// An exclusive lock on a file, for one process at a time: held until it is
// destroyed or the process ends, a crash included. A lock on a file, not a
// named object, so that it is seen wherever the file is: by the user's other
// sessions (a second desktop, a remote shell) too, and only by those who may
// open the file.
//
//   auto lock = FileLock::take(path);
//   if (!lock) {
//     if (const auto* held = lock.error().find<FileLock::Held>()) ...  // another process has it
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere {

class FileLock {
 public:
  /// The payload of take()'s error when another process holds the lock.
  struct Held {
    std::optional<std::int64_t> pid;  // the holder's, when the file names it
  };

  /// Takes the lock of `path` without waiting, creating the file (0600 where
  /// modes apply) when it is missing, and writes this process's ID into it.
  /// Fails with a Held payload when another process holds it, with a plain
  /// error when the file cannot be opened or locked at all.
  static Result<FileLock> take(const std::string& path);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

 private:
  struct State;
  explicit FileLock(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// The process ID a lock file holds ("1234\n"), if it holds one.
std::optional<std::int64_t> lock_holder_pid(std::string_view text);

}  // namespace tallowmere
