// std::filesystem::path from and to UTF-8 text. A path made from a plain
// std::string goes through the ANSI code page on Windows and loses the
// letters that code page cannot hold (a user folder in Chinese); these keep
// every letter on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tallowmere::paths {

std::filesystem::path from_utf8(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& path);

}  // namespace tallowmere::paths
