/*
 * Strips trailing line ends from a lock file's text, then accepts only a positive decimal number.
 */
#include "base/file_lock.hpp"

#include "base/ascii.hpp"

namespace tallowmere {

std::optional<std::int64_t> lock_holder_pid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto pid = ascii::parse_decimal<std::int64_t>(text);
  // An empty file or "0\n" names no holder.
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace tallowmere
