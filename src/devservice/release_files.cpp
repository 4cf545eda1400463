#include "devservice/release_files.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/fs.hpp"
#include "base/paths.hpp"

namespace tallowmere::devservice {

namespace {

// An MSI of an update may have up to 64 MiB.
constexpr std::size_t kReleaseFileLimit = 64 * 1024 * 1024;

// Letters, digits, '.', '-' and '_', not starting with a dot: no folder,
// no parent, no hidden file, nothing percent-encoded.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && std::ranges::all_of(name, [](char c) {
    return ascii::is_alpha(c) || ascii::is_digit(c) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

Reply release_file_reply(const std::string& dir, std::string_view path) {
  const std::string_view name = path.substr(std::min(path.size(), kReleasePrefix.size()));
  const Reply missing{404, error_body("not_found", "no such release file"), {}};
  if (!plain_file_name(name)) return missing;
  auto file = fs::read_file_if_exists(paths::to_utf8(paths::from_utf8(dir) / std::string(name)), kReleaseFileLimit);
  if (!file || !*file) return missing;
  Reply reply{200, std::move(**file), {}};
  reply.content_type = name.ends_with(".json") ? "application/json" : "application/octet-stream";
  return reply;
}

}  // namespace tallowmere::devservice
