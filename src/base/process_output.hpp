// What a run keeps of a child's output, for the platform files of process.hpp.
#pragma once

#include <algorithm>
#include <new>
#include <string>

#include "base/process.hpp"

namespace tallowmere::process {

/// Appends to `out` up to kOutputLimit bytes in all. Past that, or once room
/// for more cannot be had, bytes are dropped: the caller keeps reading, so
/// the child never blocks, and an allocation failure never ends the process.
class KeptOutput {
 public:
  explicit KeptOutput(std::string& out) : out_(out) {}
  void add(const char* data, std::size_t size) noexcept {
    if (!keeping_) return;
    const std::size_t room = kOutputLimit - out_.size();
    try {
      out_.append(data, std::min(size, room));
    } catch (const std::bad_alloc&) {
      keeping_ = false;
    }
    if (out_.size() >= kOutputLimit) keeping_ = false;
  }

 private:
  std::string& out_;
  bool keeping_ = true;
};

}  // namespace tallowmere::process
