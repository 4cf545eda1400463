// The claim window: the claim code in large type, the page's address, the
// time left, and a QR code of the address for a phone camera, beside the
// buttons that open the page in the browser and copy the code. Pi accounts
// live on phones: the camera takes the owner straight to the page.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <windows.h>

#include "launcher/status.hpp"

namespace tallowmere::launcher {

class ClaimWindow {
 public:
  /// Shows the window for `claim` (or brings the open one to the front and
  /// shows `claim` in it).
  void show(const Claim& claim);
  /// The state changed (a new code, expired, claimed): an open window
  /// follows, and closes once the PC is claimed. While a registration is
  /// under way (no code) it stays as it is.
  void update(const Status& status);
  /// Closes the window if open.
  void close();

  /// `check`: the owner pressed "I have entered the code — check now".
  explicit ClaimWindow(std::function<void()> check);
  ~ClaimWindow();
  ClaimWindow(const ClaimWindow&) = delete;
  ClaimWindow& operator=(const ClaimWindow&) = delete;

  struct Open;  // the open window's state; claim_window_windows.cpp

 private:
  std::function<void()> check_;
  std::unique_ptr<Open> open_;
};

}  // namespace tallowmere::launcher
