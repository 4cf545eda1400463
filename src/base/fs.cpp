#include "base/fs.hpp"

#include <filesystem>

#include "base/paths.hpp"
#include "base/random.hpp"

namespace tallowmere::fs {

std::string parent_dir(const std::string& path) {
  const std::filesystem::path parent = paths::from_utf8(path).parent_path();
  return parent.empty() ? std::string(".") : paths::to_utf8(parent);
}

Result<> replace_file_synced(const std::string& target, const std::string& temp_prefix, std::string_view data,
                             unsigned mode) {
  // Random, so that two saves never pick the same name and nobody can plant
  // a file at the next one beforehand.
  auto suffix = random::hex(8);
  if (!suffix) return fail(Error::wrap("temporary name: " + suffix.error().message(), suffix.error()));
  const std::string temp = temp_prefix + "-" + *suffix;
  // Flushed to disk before the rename and the rename flushed after it: a
  // crash at any point leaves either the old file or the new one, whole.
  if (auto written = write_new_file_synced(temp, data, mode); !written) return written;
  if (auto renamed = rename_file(temp, target); !renamed) {
    ignore_error(remove_file(temp), "the rename's error is the one to report");
    return renamed;
  }
  return sync_dir(parent_dir(target));
}

}  // namespace tallowmere::fs
