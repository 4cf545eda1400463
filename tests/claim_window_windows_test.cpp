// The claim window as a dialog: the keys a person presses, handed over as
// the launcher's message loop hands them (dialog_message()), reach its
// buttons; an expired code offers a new one; Esc closes it.
#include "launcher/claim_window_windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.hpp"
#include "base/handle_windows.hpp"
#include "launcher/texts.hpp"
#include "support/clipboard_lock_windows.hpp"

namespace tallowmere::launcher {
namespace {

using namespace std::chrono_literals;

std::string label_of(HWND window) {
  wchar_t label[128] = {};
  ::GetWindowTextW(window, label, static_cast<int>(std::size(label)));
  return to_utf8(label);
}

std::string clipboard_text() {
  std::string pasted;
  if (!::OpenClipboard(nullptr)) return pasted;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data)); text != nullptr) {
      pasted = to_utf8(text);
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return pasted;
}

class ClaimWindowKeys : public ::testing::Test {
 protected:
  ClaimWindowKeys()
      : claim_window([this] { ++checks; }, [this] { ++new_codes; }) {
    status.state = State::waiting_for_claim;
    status.claimed = false;
    status.claim = Claim{.code = "AB12CD34", .address = "https://pi.example/app", .expires_at = unix_now() + 900};
  }
  ~ClaimWindowKeys() override { claim_window.close(); }

  /// This process's claim window, found as a person finds it: by its title.
  HWND window() const {
    const std::wstring title = to_wide(std::string(text(Text::claim_window_title)));
    for (HWND found = nullptr; (found = ::FindWindowExW(nullptr, found, nullptr, title.c_str())) != nullptr;) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(found, &process);
      if (process == ::GetCurrentProcessId()) return found;
    }
    return nullptr;
  }
  /// The window's button whose label is `key`'s text.
  HWND button(Text key) const {
    const std::wstring label = to_wide(std::string(text(key)));
    return ::FindWindowExW(window(), nullptr, L"BUTTON", label.c_str());
  }
  std::string focused() const { return label_of(::GetFocus()); }

  /// Delivers what is queued, through the window's dialog handling first, as
  /// the launcher's loop does.
  void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (claim_window.dialog_message(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  /// A key pressed and let go on the focused control.
  void press(UINT key) {
    for (const UINT message : {WM_KEYDOWN, WM_KEYUP}) {
      ::PostMessageW(::GetFocus(), message, key, message == WM_KEYUP ? 0xC0000001 : 1);
      pump();
    }
  }
  template <class Condition>
  bool pump_until(Condition done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      pump();
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return done();
  }

  const testkit::ClipboardLock clipboard;  // the copy button writes it
  int checks = 0;
  int new_codes = 0;
  Status status;
  ClaimWindow claim_window;
};

// One test, so that one window of the suite's processes at a time takes the
// focus: processes that ctest runs side by side share Wine's desktop and the
// clipboard.
TEST_F(ClaimWindowKeys, WorksAsADialog) {
  claim_window.show(status);
  pump();
  ASSERT_NE(window(), nullptr);
  // Opened, the focus is on the default button.
  EXPECT_EQ(focused(), text(Text::open_claim_page_button));
  for (const Text then : {Text::copy_code_button, Text::menu_check_now, Text::open_claim_page_button,
                          Text::copy_code_button}) {
    press(VK_TAB);
    EXPECT_EQ(focused(), text(then));
  }
  // Enter on "Copy code": the code on the clipboard, and the label says so
  // for a moment.
  press(VK_RETURN);
  EXPECT_NE(button(Text::code_copied_button), nullptr) << "the copy button says " << focused();
  EXPECT_EQ(clipboard_text(), "AB12CD34");
  EXPECT_TRUE(pump_until([&] { return button(Text::copy_code_button) != nullptr; })) << "the label stays";
  EXPECT_EQ(focused(), text(Text::copy_code_button));
  // Space on "I have entered the code — check now" asks for the check.
  press(VK_TAB);
  ASSERT_EQ(focused(), text(Text::menu_check_now));
  press(VK_SPACE);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(new_codes, 0);

  // The code expires: its two buttons give way to the one that gets a new
  // code, which takes the focus (the keyboard is never left on a hidden
  // button), and Enter presses it.
  press(VK_TAB);
  ASSERT_EQ(focused(), text(Text::open_claim_page_button));
  Status expired = status;
  expired.claim->expired = true;
  claim_window.update(expired);
  pump();
  EXPECT_FALSE(::IsWindowVisible(button(Text::open_claim_page_button)));
  EXPECT_FALSE(::IsWindowVisible(button(Text::copy_code_button)));
  ASSERT_TRUE(::IsWindowVisible(button(Text::new_code_button)));
  EXPECT_EQ(focused(), text(Text::new_code_button));
  press(VK_RETURN);
  EXPECT_EQ(new_codes, 1);
  EXPECT_EQ(checks, 1);

  // The new code shows in the open window, with its buttons back.
  Status renewed = status;
  renewed.claim->code = "ZZ99YY88";
  claim_window.update(renewed);
  pump();
  EXPECT_TRUE(::IsWindowVisible(button(Text::open_claim_page_button)));
  EXPECT_FALSE(::IsWindowVisible(button(Text::new_code_button)));
  EXPECT_EQ(focused(), text(Text::open_claim_page_button));
  press(VK_TAB);
  press(VK_RETURN);
  EXPECT_EQ(clipboard_text(), "ZZ99YY88");

  // Esc closes the window, and presses no button.
  press(VK_ESCAPE);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(new_codes, 1);

  // Shown again, it closes once the PC is claimed.
  claim_window.show(status);
  pump();
  ASSERT_NE(window(), nullptr);
  Status claimed = status;
  claimed.claimed = true;
  claim_window.update(claimed);
  pump();
  EXPECT_EQ(window(), nullptr);
}

}  // namespace
}  // namespace tallowmere::launcher
