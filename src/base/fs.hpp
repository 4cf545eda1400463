// File system calls with errors as values ("open /x/agent.json: permission denied").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::fs {

/// The whole file; nothing when it or a folder on its path does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

/// Creates `path` and its missing parents with `mode` (less the umask); an
/// existing folder is fine.
Result<> make_dirs(const std::string& path, unsigned mode);

/// Creates or truncates `path` with `mode`, writes `data` and flushes it to disk.
Result<> write_file_synced(const std::string& path, std::string_view data, unsigned mode);

/// Renames `from` to `to`, replacing a file at `to`.
Result<> rename_file(const std::string& from, const std::string& to);

Result<> remove_file(const std::string& path);

/// Flushes a folder's entries (a rename into it, say) to disk.
Result<> sync_dir(const std::string& path);

}  // namespace tallowmere::fs
