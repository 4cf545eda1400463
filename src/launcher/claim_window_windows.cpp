#include "launcher/claim_window_windows.hpp"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/c_handle.hpp"
#include "base/clock.hpp"
#include "base/handle_windows.hpp"
#include "launcher/qr_code.hpp"
#include "launcher/shell_windows.hpp"
#include "launcher/state_icon_windows.hpp"
#include "launcher/status_view.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

constexpr wchar_t kClass[] = L"TallowmereAgentClaim";
// The layout in device-independent pixels (96 to the inch), scaled to the
// window's DPI where it is drawn.
constexpr int kWidth = 440;
constexpr int kHeight = 540;
constexpr int kQrTop = 140;
constexpr int kQrSide = 232;
constexpr UINT_PTR kTick = 1;
constexpr UINT_PTR kCopiedTimer = 2;
// How long "Copied" stands in the copy button's label.
constexpr UINT kCopiedMs = 2000;
// Clear of IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
constexpr int kOpenButton = 101;
constexpr int kCopyButton = 102;
constexpr int kNewCodeButton = 103;
constexpr int kCheckButton = 104;

int button_id(ClaimButton button) {
  switch (button) {
    case ClaimButton::open_page:
      return kOpenButton;
    case ClaimButton::copy_code:
      return kCopyButton;
    case ClaimButton::new_code:
      return kNewCodeButton;
  }
  return kOpenButton;
}

void set_label(HWND button, Text label) { ::SetWindowTextW(button, to_wide(std::string(text(label))).c_str()); }

using Font = CHandle<std::remove_pointer_t<HFONT>, ::DeleteObject>;

HFONT make_font(int height, int weight) {
  // A negative height asks for the height of the characters themselves, without the internal
  // leading a positive one would include.
  return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// DT_NOPREFIX keeps an "&" in an address as it is; otherwise DrawText would drop it and underline
// the next character. The old font goes back into the DC, so that ours is not still selected when
// it is deleted.
void text_at(HDC dc, HFONT font, const std::string& text, RECT box, UINT format) {
  const HGDIOBJ old = ::SelectObject(dc, font);
  const std::wstring wide = to_wide(text);
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box, format | DT_NOPREFIX);
  ::SelectObject(dc, old);
}

}  // namespace

struct ClaimWindow::Open {
  HWND window = nullptr;
  Claim claim;
  std::optional<QrCode> qr;
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  Font title_font;
  Font code_font;
  Font text_font;
  HWND open_button = nullptr;
  HWND copy_button = nullptr;
  HWND new_code_button = nullptr;
  HWND check_button = nullptr;
  HWND focus = nullptr;  // the button that had the focus when the window was last left
  std::optional<IconColour> colour;
  OwnedIcon small_icon;
  OwnedIcon big_icon;
  std::function<void()> check;
  std::function<void()> new_code;

  /// `n` device-independent pixels at the window's DPI.
  int px(int n) const { return ::MulDiv(n, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
  RECT box(LONG left, int top, LONG right, int bottom) const { return {left, px(top), right, px(bottom)}; }
  ClaimPanel panel() const { return claim_panel(claim, qr.has_value(), unix_now()); }
  std::array<HWND, 4> buttons() const { return {open_button, copy_button, new_code_button, check_button}; }
  /// A button the keyboard can reach: shown and enabled.
  bool reachable(HWND button) const {
    return button != nullptr && ::GetParent(button) == window && ::IsWindowVisible(button) && ::IsWindowEnabled(button);
  }

  /// Fonts and buttons for `new_dpi`: at creation, and when the window moves
  /// to a monitor of another scale.
  void scale_to(UINT new_dpi) {
    dpi = new_dpi;
    title_font.reset(make_font(px(20), FW_NORMAL));
    code_font.reset(make_font(px(44), FW_BOLD));
    text_font.reset(make_font(px(15), FW_NORMAL));
    const auto place = [&](HWND button, int x, int y, int wide) {
      if (button == nullptr) return;
      ::SetWindowPos(button, nullptr, px(x), px(y), px(wide), px(30), SWP_NOZORDER | SWP_NOACTIVATE);
      ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(text_font.get()), TRUE);
    };
    place(open_button, 24, 456, 190);
    place(copy_button, kWidth - 24 - 190, 456, 190);
    // In the place of those two, which an expired code hides.
    place(new_code_button, 24, 456, kWidth - 48);
    place(check_button, 24, 494, kWidth - 48);
  }

  void set(const Claim& next) {
    // The page's address carries the code: a new code is a new QR code.
    if (!qr || claim_page_address(next) != claim_page_address(claim)) {
      auto encoded = QrCode::encode(claim_page_address(next));
      qr = encoded ? std::optional<QrCode>(std::move(*encoded)) : std::nullopt;
    }
    claim = next;
    const ClaimPanel shown = panel();
    ::EnableWindow(open_button, shown.can_open);
    ::EnableWindow(copy_button, shown.can_copy);
    // Shown before the others hide: a focus that leaves a hidden button finds
    // its successor there.
    const std::array<HWND, 2> pair{open_button, copy_button};
    if (shown.offers_new_code) {
      ::ShowWindow(new_code_button, SW_SHOWNA);
      for (const HWND button : pair) ::ShowWindow(button, SW_HIDE);
    } else {
      for (const HWND button : pair) ::ShowWindow(button, SW_SHOWNA);
      ::ShowWindow(new_code_button, SW_HIDE);
    }
    // The keyboard must not be left on a button that is gone or greyed.
    if (!reachable(focus)) focus = nullptr;
    if (::GetActiveWindow() == window && !reachable(::GetFocus())) ::SetFocus(default_button());
    mark_default();
    ::InvalidateRect(window, nullptr, TRUE);
  }

  HWND default_button() const { return ::GetDlgItem(window, button_id(panel().default_button)); }

  /// The heavy border of the button Enter presses: the focused one, as in any
  /// dialog, else the panel's default.
  void mark_default() const {
    const HWND focused = ::GetFocus();
    const HWND marked = reachable(focused) ? focused : default_button();
    for (const HWND button : buttons()) {
      ::SendMessageW(button, BM_SETSTYLE, button == marked ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
  }

  /// The title bar's icons (small, and large for Alt+Tab) in the state's colour.
  void set_colour(IconColour next) {
    if (colour == next) return;
    OwnedIcon small = load_state_icon(next, LIM_SMALL);
    OwnedIcon big = load_state_icon(next, LIM_LARGE);
    if (!small || !big) return;  // the class's icon stays
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    // The icons shown until now are no longer the window's: they may go.
    small_icon = std::move(small);
    big_icon = std::move(big);
    colour = next;
  }

  void pressed(int id) {
    const ClaimPanel shown = panel();
    if (id == kOpenButton && shown.can_open) {
      ignore_error(open_web_address(claim_page_address(claim)), "a button that fails can be pressed again");
    }
    if (id == kCopyButton && shown.can_copy) {
      // Said where the owner looks, for a moment; a copy that failed can be tried again.
      if (copy_to_clipboard(window, claim.code)) {
        set_label(copy_button, Text::code_copied_button);
        ::SetTimer(window, kCopiedTimer, kCopiedMs, nullptr);
      }
    }
    // Only requests to the launcher: the answer comes back as a new state.
    if (id == kNewCodeButton && shown.offers_new_code && new_code) new_code();
    if (id == kCheckButton && check) check();
  }

  void paint(HDC dc) const {
    RECT client;
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::SetBkMode(dc, TRANSPARENT);
    const LONG w = client.right;
    ::SetTextColor(dc, RGB(0x40, 0x40, 0x40));
    text_at(dc, title_font.get(), std::string(text(Text::claim_heading)), box(0, 14, w, 44), DT_CENTER | DT_SINGLELINE);
    ::SetTextColor(dc, claim.expired ? RGB(0xA0, 0xA0, 0xA0) : RGB(0, 0, 0));
    text_at(dc, code_font.get(), claim.expired ? "—" : claim.code, box(0, 48, w, 110),
            DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    ::SetTextColor(dc, RGB(0x40, 0x40, 0x40));
    if (claim.note != ClaimNote::none && !claim.expired) {
      // Why this code is new, where the owner looks first.
      ::SetTextColor(dc, RGB(0xB0, 0x60, 0x00));
      text_at(
          dc, text_font.get(),
          std::string(text(claim.note == ClaimNote::not_taken_yet ? Text::claim_not_taken_yet : Text::claim_forgotten)),
          box(px(8), 112, w - px(8), 136), DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
      ::SetTextColor(dc, RGB(0x40, 0x40, 0x40));
    } else {
      text_at(dc, text_font.get(), std::string(text(Text::claim_scan)), box(0, 112, w, 136),
              DT_CENTER | DT_SINGLELINE);
    }
    const ClaimPanel panel = claim_panel(claim, qr.has_value(), unix_now());
    if (panel.shows_qr) {
      // Four light modules of quiet zone around the symbol.
      const int modules = qr->size() + 8;
      const int cell = std::max(1, px(kQrSide) / modules);
      const int left = (static_cast<int>(w) - cell * modules) / 2 + 4 * cell;
      const int top = px(kQrTop) + 4 * cell;
      const HBRUSH black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
      for (int y = 0; y < qr->size(); ++y) {
        for (int x = 0; x < qr->size(); ++x) {
          if (!qr->dark(x, y)) continue;
          const RECT module{left + x * cell, top + y * cell, left + (x + 1) * cell, top + (y + 1) * cell};
          ::FillRect(dc, &module, black);
        }
      }
    } else {
      text_at(dc, text_font.get(), panel.note, box(px(20), kQrTop + 90, w - px(20), kQrTop + 140),
              DT_CENTER | DT_WORDBREAK);
    }
    text_at(dc, text_font.get(), claim.address, box(px(16), 384, w - px(16), 406),
            DT_CENTER | DT_SINGLELINE | DT_PATH_ELLIPSIS);
    if (!panel.time_line.empty()) {
      ::SetTextColor(dc, claim.expired ? RGB(0xC0, 0x30, 0x20) : RGB(0x40, 0x40, 0x40));
      text_at(dc, text_font.get(), panel.time_line, box(px(16), 410, w - px(16), 450), DT_CENTER | DT_WORDBREAK);
    }
  }
};

namespace {

LRESULT CALLBACK claim_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* open = reinterpret_cast<ClaimWindow::Open*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = ::BeginPaint(window, &paint);
      if (open != nullptr) open->paint(dc);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills it all
    case WM_TIMER:
      if (open == nullptr) return 0;
      if (wparam == kCopiedTimer) {
        ::KillTimer(window, kCopiedTimer);
        set_label(open->copy_button, Text::copy_code_button);
        return 0;
      }
      if (!open->claim.expired && open->claim.expires_at != 0 && unix_now() >= open->claim.expires_at) {
        Claim expired = open->claim;
        expired.expired = true;
        open->set(expired);
      }
      {
        RECT client;
        ::GetClientRect(window, &client);
        const RECT line = open->box(0, 400, client.right, 460);
        ::InvalidateRect(window, &line, TRUE);
      }
      return 0;
    case WM_COMMAND:
      if (open == nullptr) return 0;
      // Esc, through the dialog manager.
      if (LOWORD(wparam) == IDCANCEL) {
        ::DestroyWindow(window);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED) open->pressed(LOWORD(wparam));
      return 0;
    case DM_GETDEFID:
      // What Enter presses when the focus is on no button.
      if (open == nullptr) return 0;
      return MAKELRESULT(button_id(open->panel().default_button), DC_HASDEFID);
    case WM_ACTIVATE:
      // Left with the focus on a button: back there when the owner returns.
      if (open != nullptr && LOWORD(wparam) == WA_INACTIVE) {
        const HWND focused = ::GetFocus();
        if (open->reachable(focused)) open->focus = focused;
      }
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_SETFOCUS:
      // The window itself takes no keys: its buttons do.
      if (open != nullptr) ::SetFocus(open->reachable(open->focus) ? open->focus : open->default_button());
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale: Windows suggests the new frame.
      if (open != nullptr) {
        open->scale_to(HIWORD(wparam));
        const RECT* frame = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, frame->left, frame->top, frame->right - frame->left, frame->bottom - frame->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(window, nullptr, TRUE);
      }
      return 0;
    case WM_DESTROY:
      ::KillTimer(window, kTick);
      ::KillTimer(window, kCopiedTimer);
      if (open != nullptr) open->window = nullptr;
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void ClaimWindow::show(const Status& status) {
  if (!status.claim) return;
  if (open_ && open_->window != nullptr) {
    open_->set(*status.claim);
    open_->set_colour(icon_colour(status.state));
    ::ShowWindow(open_->window, SW_SHOWNORMAL);
    ::SetForegroundWindow(open_->window);
    return;
  }
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = claim_message;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = kClass;
  ::RegisterClassW(&window_class);  // fails harmlessly once registered

  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  open_ = std::make_unique<Open>();
  open_->check = check_;
  open_->new_code = new_code_;
  // Made first at its size, then sized and centred for its monitor's scale.
  const HWND window = ::CreateWindowExW(WS_EX_APPWINDOW, kClass,
                                        to_wide(std::string(text(Text::claim_window_title))).c_str(), style,
                                        CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr, instance,
                                        nullptr);
  if (window == nullptr) {
    open_.reset();
    return;
  }
  open_->window = window;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(open_.get()));
  // In the order Tab visits them; set() shows the ones the claim offers.
  const auto button = [&](int id, Text label) {
    return ::CreateWindowW(L"BUTTON", to_wide(std::string(text(label))).c_str(),
                           WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  open_->open_button = button(kOpenButton, Text::open_claim_page_button);
  open_->copy_button = button(kCopyButton, Text::copy_code_button);
  open_->new_code_button = button(kNewCodeButton, Text::new_code_button);
  open_->check_button = button(kCheckButton, Text::menu_check_now);
  ::ShowWindow(open_->check_button, SW_SHOWNA);
  const UINT dpi = ::GetDpiForWindow(window);
  open_->scale_to(dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
  RECT frame{0, 0, open_->px(kWidth), open_->px(kHeight)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, WS_EX_APPWINDOW, open_->dpi);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centred, its title bar on the screen even when the window is taller.
  ::SetWindowPos(window, nullptr, std::max(work.left, work.left + (work.right - work.left - width) / 2),
                 std::max(work.top, work.top + (work.bottom - work.top - height) / 2), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  open_->set(*status.claim);
  open_->set_colour(icon_colour(status.state));
  ::SetTimer(window, kTick, 1000, nullptr);
  // Activated, the window hands the focus to its default button (WM_SETFOCUS).
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
}

void ClaimWindow::update(const Status& status) {
  if (!open_ || open_->window == nullptr) return;
  if (status.claimed == true) {
    close();
    return;
  }
  if (status.claim) open_->set(*status.claim);
  open_->set_colour(icon_colour(status.state));
}

void ClaimWindow::close() {
  // DestroyWindow runs WM_DESTROY before it returns, and that handler writes to Open, so the state
  // may be freed only afterwards.
  if (open_ && open_->window != nullptr) ::DestroyWindow(open_->window);
  open_.reset();
}

bool ClaimWindow::dialog_message(MSG& message) {
  return open_ && open_->window != nullptr && ::IsDialogMessageW(open_->window, &message) != FALSE;
}

ClaimWindow::ClaimWindow(std::function<void()> check, std::function<void()> new_code)
    : check_(std::move(check)), new_code_(std::move(new_code)) {}
ClaimWindow::~ClaimWindow() { close(); }

}  // namespace tallowmere::launcher
