/*
 * Builds error texts from errno values: errno_error() puts the context before errno_text(), which
 * lower-cases the first letter of the system's message.
 */
#include "base/fd_posix.hpp"

#include <system_error>

#include "base/ascii.hpp"

namespace tallowmere {

std::string lower_first_letter(std::string text) {
  if (!text.empty()) text[0] = ascii::to_lower(text[0]);
  return text;
}

std::string errno_text(int err) { return lower_first_letter(std::system_category().message(err)); }

Error errno_error(std::string_view context, int err) {
  return Error(std::string(context) + ": " + errno_text(err));
}

}  // namespace tallowmere
