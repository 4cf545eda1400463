#include "launcher/tray_windows.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "base/handle_windows.hpp"

namespace tallowmere::launcher {

namespace {

constexpr UINT kIconId = 1;
constexpr UINT kFirstMenuId = 1000;

using OwnedMenu = CHandle<std::remove_pointer_t<HMENU>, ::DestroyMenu>;

/// Copies `text` into a fixed field of the icon's data, cut whole: never
/// half of a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = to_wide(text);
  if (wide.size() >= N) {
    wide.resize(N - 1);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  std::copy(wide.begin(), wide.end(), field);
  field[wide.size()] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

void set_balloon(NOTIFYICONDATAW& data, const Balloon& balloon) {
  data.uFlags |= NIF_INFO;
  copy_text(data.szInfoTitle, balloon.title);
  copy_text(data.szInfo, balloon.text);
  data.dwInfoFlags = (balloon.error ? NIIF_ERROR : NIIF_INFO) | NIIF_RESPECT_QUIET_TIME;
}

}  // namespace

Tray::Tray(HWND window) : window_(window), taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) { add(); }

Tray::~Tray() {
  if (!added_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
}

void Tray::add() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  OwnedIcon icon = load_state_icon(icon_colour(shown_.state), LIM_SMALL);
  data.hIcon = icon.get();
  copy_text(data.szTip, tooltip(shown_));
  added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  icon_ = std::move(icon);
  if (!added_) return;
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void Tray::show(const Status& status) {
  const std::optional<Balloon> balloon = notifier_.after(status);
  shown_ = status;
  if (!added_) add();
  if (!added_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  OwnedIcon icon = load_state_icon(icon_colour(status.state), LIM_SMALL);
  data.hIcon = icon.get();
  copy_text(data.szTip, tooltip(status));
  if (balloon) {
    set_balloon(data, *balloon);
    balloon_opens_claim_page_ = balloon->opens_claim_page;
  }
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
  // The shell keeps a copy: the one shown before can go.
  icon_ = std::move(icon);
}

void Tray::notify(const Balloon& balloon) {
  if (!added_) add();
  if (!added_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  set_balloon(data, balloon);
  balloon_opens_claim_page_ = balloon.opens_claim_page;
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

std::optional<MenuCommand> Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_) {
    // Explorer started (again): its notification area knows no icon.
    added_ = false;
    add();
    return std::nullopt;
  }
  if (message != kTrayMessage) return std::nullopt;
  // NOTIFYICON_VERSION_4: the event in the low word of lparam, the anchor
  // point in wparam.
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return popup_menu(POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))});
    case NIN_BALLOONUSERCLICK:
      if (balloon_opens_claim_page_) return MenuCommand::claim_balloon;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<MenuCommand> Tray::popup_menu(POINT at) {
  const std::vector<MenuItem> items = menu_items(shown_, update_items_);
  const OwnedMenu menu(::CreatePopupMenu());
  if (!menu) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    if (item.command == MenuCommand::separator) {
      ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // "&" would mark an access key: shown as it is.
    std::string text;
    for (const char c : item.text) {
      text += c;
      if (c == '&') text += '&';
    }
    const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    ::AppendMenuW(menu.get(), flags, kFirstMenuId + static_cast<UINT>(item.command), to_wide(text).c_str());
  }
  // The menu closes when the user clicks elsewhere only if our window is
  // in front; the message after it lets the menu go (a known need of
  // notification-area menus).
  ::SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
      menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen < kFirstMenuId) return std::nullopt;
  return static_cast<MenuCommand>(chosen - kFirstMenuId);
}

}  // namespace tallowmere::launcher
