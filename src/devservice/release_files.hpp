// The release files the stand-in service hands out for updates (a signed
// manifest, its .sig, the MSIs): GET /updates/NAME answers with the file
// NAME of one folder, nothing below or beside it.
#pragma once

#include <string>
#include <string_view>

#include "devservice/service.hpp"

namespace tallowmere::devservice {

/// The path prefix of the release files.
inline constexpr std::string_view kReleasePrefix = "/updates/";

/// The reply to a GET of `path` (which starts with kReleasePrefix) from
/// `dir`: the file's bytes, 404 for a name that is no plain file name there.
Reply release_file_reply(const std::string& dir, std::string_view path);

}  // namespace tallowmere::devservice
