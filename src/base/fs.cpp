#include "base/fs.hpp"

#include <openssl/rand.h>

#include <array>
#include <filesystem>

#include "base/paths.hpp"

namespace tallowmere::fs {

namespace {

// "-" and 16 hex digits from the secure random source: two saves never pick
// the same name, and nobody can plant a file at the next one beforehand.
Result<std::string> unique_suffix() {
  std::array<unsigned char, 8> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return fail("temporary name: the random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix = "-";
  for (const unsigned char b : raw) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 0x0f];
  }
  return suffix;
}

}  // namespace

std::string parent_dir(const std::string& path) {
  const std::filesystem::path parent = paths::from_utf8(path).parent_path();
  return parent.empty() ? std::string(".") : paths::to_utf8(parent);
}

Result<> replace_file_synced(const std::string& target, const std::string& temp_prefix, std::string_view data,
                             unsigned mode) {
  auto suffix = unique_suffix();
  if (!suffix) return fail(suffix.error());
  const std::string temp = temp_prefix + *suffix;
  // Flushed to disk before the rename and the rename flushed after it: a
  // crash at any point leaves either the old file or the new one, whole.
  if (auto written = write_new_file_synced(temp, data, mode); !written) return written;
  if (auto renamed = rename_file(temp, target); !renamed) {
    (void)remove_file(temp);
    return renamed;
  }
  return sync_dir(parent_dir(target));
}

}  // namespace tallowmere::fs
