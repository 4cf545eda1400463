// File system calls with errors as values ("open /x/agent.json: permission denied").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::fs {

/// The most read_file_if_exists() reads by default: our files are a few KiB.
inline constexpr std::size_t kReadLimit = 4 * 1024 * 1024;

/// The whole file; nothing when it or a folder on its path does not exist.
/// Only a regular file is read, and it is opened so that nothing can block
/// (a folder is refused with "read PATH: is a directory", a FIFO or device
/// at once with "read PATH: not a regular file");
/// one larger than `limit` is refused ("read PATH: file too large").
Result<std::optional<std::string>> read_file_if_exists(const std::string& path, std::size_t limit = kReadLimit);

/// Creates `path` and its missing parents with `mode` (less the umask); an
/// existing folder is fine.
Result<> make_dirs(const std::string& path, unsigned mode);

/// Creates or truncates `path` with `mode`, writes `data` and flushes it to disk.
Result<> write_file_synced(const std::string& path, std::string_view data, unsigned mode);

/// Whether a save waits until its bytes are on the disk.
enum class Flush { to_disk, left_to_the_system };

/// Creates `path` as a new file with `mode`, writes `data` and, with
/// Flush::to_disk, flushes it to disk. Fails when anything exists at `path`,
/// a symbolic link included, which is never followed. On any failure after
/// the creation the new file is removed again; on a failure of the creation
/// nothing is touched.
Result<> write_new_file(const std::string& path, std::string_view data, unsigned mode, Flush flush);
inline Result<> write_new_file_synced(const std::string& path, std::string_view data, unsigned mode) {
  return write_new_file(path, data, mode, Flush::to_disk);
}

/// Replaces `target` with a file holding `data`, atomically and durably: the
/// bytes go to a new file beside it named `target` + ".tmp-" + the local
/// time as YYYYMMDDhhmmss + "-" + 16 random hex digits (unique per call, so
/// concurrent saves never share one), made by write_new_file_synced(), which
/// is then renamed over `target`, and the folder is flushed. The temporary
/// file is removed on every failure, and a file this call did not create is
/// never touched.
Result<> replace_file_synced(const std::string& target, std::string_view data, unsigned mode);

/// Replaces `target` as replace_file_synced() does, atomically, but waits
/// for the disk only with Flush::to_disk: for a file rewritten often whose
/// last version may be lost in a crash (the old one, or after some crashes
/// an empty one, stays), since the next write brings it back.
Result<> replace_file(const std::string& target, std::string_view data, unsigned mode, Flush flush);

/// Makes `target` a file holding `data` as replace_file_synced() does,
/// atomically and durably, but never replaces anything: false when
/// something already exists at `target`, which is left as it is, with no
/// temporary file left behind either.
Result<bool> create_file_synced(const std::string& target, std::string_view data, unsigned mode);

/// Appends `data` to `path`, creating it with `mode` when it is missing, and
/// returns the file's size after the write. Not flushed to disk: for logs,
/// where the system's own writing back is enough. The file is not held open
/// between calls (and on Windows is shared for reading, writing and deletion
/// while it is), so this process never keeps it from being read or renamed.
Result<std::uint64_t> append_file(const std::string& path, std::string_view data, unsigned mode);

/// Renames `from` to `to`, replacing a file at `to`.
Result<> rename_file(const std::string& from, const std::string& to);

/// Renames the file `from` to `to` unless something exists at `to`: false
/// then, and `from` stays where it is.
Result<bool> rename_if_absent(const std::string& from, const std::string& to);

Result<> remove_file(const std::string& path);

/// The folder that holds `path`; "." for a bare file name.
std::string parent_dir(const std::string& path);

/// Flushes a folder's entries (a rename into it, say) to disk.
Result<> sync_dir(const std::string& path);

}  // namespace tallowmere::fs
