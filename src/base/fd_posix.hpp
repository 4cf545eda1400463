// Owning file descriptors and errno conversion, for the POSIX platform files.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "base/error.hpp"

namespace tallowmere {

/// Closes its descriptor when destroyed; move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Gives up ownership: the descriptor is the caller's to close.
  int release() { return std::exchange(fd_, -1); }
  /// Closes now and reports the result: a delayed write error can show up here.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

/// `text` from the system (strerror, strsignal) in the style of our error
/// texts, its first letter lower-cased: "No such file or directory" reads
/// "no such file or directory".
std::string lower_first_letter(std::string text);

/// The system's description of `err` in the lower-case style of our error
/// texts: "no such file or directory".
std::string errno_text(int err);

/// An error reading "CONTEXT: DESCRIPTION" for `err`.
Error errno_error(std::string_view context, int err);

}  // namespace tallowmere
