// Hears of changes of this PC's network (an IP address that comes or goes,
// IPv4 or IPv6), so that the node checks can look again: a new network may
// come with another firewall profile.
#pragma once

#include <functional>

#include "base/error.hpp"

namespace tallowmere::launcher {

class NetworkWatch {
 public:
  explicit NetworkWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  /// From now on calls `changed` on a thread of the system's at each change,
  /// until the watch is destroyed; no call comes after that.
  Result<> start();

 private:
  std::function<void()> changed_;
  void* handle_ = nullptr;  // the notification's HANDLE
};

}  // namespace tallowmere::launcher
