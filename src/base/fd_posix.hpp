// Owning file descriptors and errno conversion, for the POSIX platform files.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/c_handle.hpp"
#include "base/error.hpp"

namespace tallowmere {

struct FdTraits {
  using type = int;
  static constexpr int invalid() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static int close(int fd) { return ::close(fd); }
};
/// A descriptor, closed when its owner goes; close() reports the result.
using UniqueFd = UniqueResource<FdTraits>;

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
