// The downloaded MSI of an update, portable rules: the name it is kept
// under in the updates folder, which older downloads go, the size and
// SHA-256 check, and what msiexec's exit code means.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "launcher/texts.hpp"
#include "launcher/update_manifest.hpp"

namespace tallowmere::launcher {

/// The log's (Chinese) text of an update error whose message is the
/// owner's one (in their language): Error::with_payload(owner, LogText{chinese}).
struct LogText {
  std::string text;
};
/// An error with both texts of `why`.
Error update_error(Text why, std::initializer_list<std::string_view> args = {});

/// "tallowmere-agent-<version>-<first 16 hex digits of its SHA-256>.msi":
/// a download of the same version and hash is found again by its name.
std::string download_name(const UpdateOffer& offer);
/// The name a download is written under until it is whole and checked.
std::string partial_name(const UpdateOffer& offer);

/// True for a download of ours (whole or partial) of a version older than
/// `running_version`, and for a copy of the launcher (update_copy_name())
/// other than the running program, `own_file_name`; other files are never
/// stale.
bool is_stale_download(std::string_view file_name, std::string_view running_version,
                       std::string_view own_file_name);

/// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

/// `bytes` are exactly `offer.size` bytes with `offer.sha256`.
Result<> verify_download(std::string_view bytes, const UpdateOffer& offer);

/// What an exit code of `msiexec /i` means: 0 and 3010 (a restart
/// completes it) installed; anything else failed.
struct InstallOutcome {
  bool installed = false;
  std::string text;     // for the owner, in their language
  std::string text_zh;  // the same in Chinese, for the log
};
InstallOutcome install_outcome(unsigned long code, std::string_view version);

}  // namespace tallowmere::launcher
