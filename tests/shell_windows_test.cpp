// What the icon's menu hands to the shell: only web addresses to the
// browser, and the claim code to the clipboard as Unicode text.
#include "launcher/shell_windows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/handle_windows.hpp"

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

TEST(ShellWindows, CopiesTextToTheClipboard) {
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
