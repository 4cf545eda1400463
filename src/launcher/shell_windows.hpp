// What the icon's menu hands to the Windows shell: the browser, Explorer,
// Windows' settings and the clipboard.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "base/error.hpp"
#include "launcher/status_view.hpp"

namespace tallowmere::launcher {

/// Opens `address` in the default browser; refuses anything but
/// is_web_address(), since the shell would run programs and open files for
/// other schemes, and the address comes from the log.
Result<> open_web_address(std::string_view address);

/// Opens a folder in Explorer, making it first when it is missing.
Result<> open_folder(const std::string& dir);

/// Opens the folder of `file` in Explorer with the file selected.
Result<> show_in_explorer(const std::string& file);

/// Opens one of settings_page()'s fixed pages of Windows' settings.
Result<> open_settings_page(const SettingsPage& page);

/// Puts `text` on the clipboard as Unicode text, on behalf of `owner`.
Result<> copy_to_clipboard(HWND owner, std::string_view text);

/// The text for a failure that ShellExecuteW returns (32 or less), in its
/// own terms: its SE_ERR_ codes are not Win32 error codes.
std::string shell_execute_text(INT_PTR code);

}  // namespace tallowmere::launcher
