// TCP ports on 127.0.0.1 held by a test, so that what a port probe sees there
// is the test's choice: a held port either listens or refuses connections,
// and no other program can listen on it meanwhile.
#pragma once

#include <optional>
#include <utility>

#include "base/fd_posix.hpp"

namespace tallowmere::testing {

class HeldPort {
 public:
  /// The port bound (and listening when `listening`); nullopt when it is in use.
  static std::optional<HeldPort> take(int port, bool listening);

 private:
  explicit HeldPort(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tallowmere::testing
