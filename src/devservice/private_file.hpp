// Whole-file reads and writes for files that hold secrets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::devservice {

/// The content of `path`, or nothing when it does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

/// Creates `path` with mode 0600 (failing when it already exists), writes
/// `content` and flushes it to disk. A partly written file is removed.
Result<> create_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tallowmere::devservice
