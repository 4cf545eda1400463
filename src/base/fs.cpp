#include "base/fs.hpp"

#include <chrono>
#include <filesystem>

#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"

namespace tallowmere::fs {

std::string parent_dir(const std::string& path) {
  const std::filesystem::path parent = paths::from_utf8(path).parent_path();
  return parent.empty() ? std::string(".") : paths::to_utf8(parent);
}

namespace {

/// A new file beside `target`, named as replace_file_synced() says, holding
/// `data`; its name.
Result<std::string> write_temp_file(const std::string& target, std::string_view data, unsigned mode, Flush flush) {
  // Random, so that two saves never pick the same name and nobody can plant
  // a file at the next one beforehand.
  auto suffix = random::hex(8);
  if (!suffix) return fail(Error::wrap("temporary name: " + suffix.error().message(), suffix.error()));
  std::string temp = target + ".tmp-" + local_stamp(unix_seconds(std::chrono::system_clock::now())) + "-" + *suffix;
  if (auto written = write_new_file(temp, data, mode, flush); !written) return fail(written.error());
  return temp;
}

}  // namespace

Result<> replace_file(const std::string& target, std::string_view data, unsigned mode, Flush flush) {
  // Flushed to disk before the rename and the rename flushed after it: a
  // crash at any point leaves either the old file or the new one, whole.
  auto temp = write_temp_file(target, data, mode, flush);
  if (!temp) return fail(temp.error());
  if (auto renamed = rename_file(*temp, target); !renamed) {
    ignore_error(remove_file(*temp), "the rename's error is the one to report");
    return renamed;
  }
  return flush == Flush::to_disk ? sync_dir(parent_dir(target)) : Result<>{};
}

Result<> replace_file_synced(const std::string& target, std::string_view data, unsigned mode) {
  return replace_file(target, data, mode, Flush::to_disk);
}

Result<bool> create_file_synced(const std::string& target, std::string_view data, unsigned mode) {
  auto temp = write_temp_file(target, data, mode, Flush::to_disk);
  if (!temp) return fail(temp.error());
  auto renamed = rename_if_absent(*temp, target);
  if (!renamed || !*renamed) {
    ignore_error(remove_file(*temp), "the outcome to report is the rename's");
    return renamed;
  }
  if (auto synced = sync_dir(parent_dir(target)); !synced) return fail(synced.error());
  return true;
}

}  // namespace tallowmere::fs
