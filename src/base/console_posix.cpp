#include "base/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace tallowmere::console {

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool write_standard_output(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Utf8Output::State {};

Utf8Output::Utf8Output() = default;
Utf8Output::~Utf8Output() = default;

}  // namespace tallowmere::console
