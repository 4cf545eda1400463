// What the icon's menu hands to the shell: only web addresses to the
// browser, and the claim code to the clipboard as Unicode text.
#include "launcher/shell_windows.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

#include "base/handle_windows.hpp"
#include "support/clipboard_lock_windows.hpp"

namespace tallowmere::launcher {
namespace {

TEST(ShellWindows, OnlyWebAddressesGoToTheShell) {
  // Each of these would run a program, open a file or a settings page.
  for (const char* address :
       {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\System32\\calc.exe", "ms-settings:network",
        "\\\\server\\share\\x.exe", "javascript:alert(1)", "http://a.example/\"&calc"}) {
    const auto opened = open_web_address(address);
    ASSERT_FALSE(opened) << address;
    EXPECT_EQ(opened.error().message(), std::string("not a web address: ") + address);
  }
}

TEST(ShellWindows, ShellExecuteFailuresReadInTheirOwnTerms) {
  const struct {
    INT_PTR code;
    std::string want;
  } cases[] = {
      // The shell's own codes, which as Win32 codes would read as something else
      // (31 as "A device attached to the system is not functioning.").
      {SE_ERR_NOASSOC, "There is no application associated with the given file name extension."},
      {SE_ERR_ASSOCINCOMPLETE, "The file name association is incomplete or invalid."},
      {SE_ERR_SHARE, "A sharing violation occurred."},
      {SE_ERR_DLLNOTFOUND, "The specified DLL was not found."},
      {0, "The operating system is out of memory or resources."},
      // Those it shares with Win32.
      {SE_ERR_FNF, win32_text(ERROR_FILE_NOT_FOUND)},
      {SE_ERR_ACCESSDENIED, win32_text(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_execute_text(c.code), c.want) << c.code;
}

TEST(ShellWindows, CopiesTextToTheClipboard) {
  const testkit::ClipboardLock clipboard;
  const std::string code = "AB12CD34 · 认领";
  ASSERT_TRUE(copy_to_clipboard(nullptr, code));
  ASSERT_TRUE(::OpenClipboard(nullptr));
  std::string pasted;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data)); text != nullptr) {
      pasted = to_utf8(text);
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  EXPECT_EQ(pasted, code);
}

}  // namespace
}  // namespace tallowmere::launcher
