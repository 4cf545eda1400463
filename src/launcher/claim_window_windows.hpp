// The claim window: the claim code in large type, the page's address, the
// time left, and a QR code of the address for a phone camera, beside the
// buttons that open the page in the browser and copy the code. Pi accounts
// live on phones: the camera takes the owner straight to the page.
//
// It works as a dialog: Tab and Shift+Tab move between its buttons, Enter
// presses the default one (the focused button, else claim_panel()'s
// default_button), Space the focused one, Esc closes it; the message loop
// hands it its keys through dialog_message().
#pragma once

#include <functional>
#include <memory>

#include <windows.h>

#include "launcher/status.hpp"

namespace tallowmere::launcher {

class ClaimWindow {
 public:
  /// Shows the window for the claim code of `status`, which has one (or
  /// brings the open one to the front and shows it there).
  void show(const Status& status);
  /// The state changed (a new code, expired, claimed): an open window
  /// follows, its title bar's icon in the state's colour, and closes once
  /// the PC is claimed. While a registration is under way (no code) its code
  /// stays as it is.
  void update(const Status& status);
  /// Closes the window if open.
  void close();
  /// For the message loop, before TranslateMessage: true when `message` was
  /// for the open window and has been handled as a dialog's (IsDialogMessage).
  bool dialog_message(MSG& message);

  /// `check`: the owner pressed "I have entered the code — check now";
  /// `new_code`: "Get a new code", offered once the code expired.
  ClaimWindow(std::function<void()> check, std::function<void()> new_code);
  ~ClaimWindow();
  ClaimWindow(const ClaimWindow&) = delete;
  ClaimWindow& operator=(const ClaimWindow&) = delete;

  struct Open;  // the open window's state; claim_window_windows.cpp

 private:
  std::function<void()> check_;
  std::function<void()> new_code_;
  std::unique_ptr<Open> open_;
};

}  // namespace tallowmere::launcher
