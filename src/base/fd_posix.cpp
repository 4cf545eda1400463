#include "base/fd_posix.hpp"

#include <cctype>
#include <system_error>

namespace tallowmere {

std::string errno_text(int err) {
  std::string text = std::system_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error errno_error(std::string_view context, int err) {
  return Error(std::string(context) + ": " + errno_text(err));
}

}  // namespace tallowmere
