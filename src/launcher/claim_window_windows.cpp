#include "launcher/claim_window_windows.hpp"

#include <algorithm>
#include <string>

#include "base/c_handle.hpp"
#include "base/clock.hpp"
#include "base/handle_windows.hpp"
#include "launcher/qr_code.hpp"
#include "launcher/shell_windows.hpp"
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
constexpr int kOpenButton = 1;
constexpr int kCopyButton = 2;
constexpr int kCheckButton = 3;

using Font = CHandle<std::remove_pointer_t<HFONT>, ::DeleteObject>;

HFONT make_font(int height, int weight) {
  return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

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
  HWND check_button = nullptr;
  std::function<void()> check;

  /// `n` device-independent pixels at the window's DPI.
  int px(int n) const { return ::MulDiv(n, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
  RECT box(LONG left, int top, LONG right, int bottom) const { return {left, px(top), right, px(bottom)}; }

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
    place(check_button, 24, 494, kWidth - 48);
  }

  void set(const Claim& next) {
    // The page's address carries the code: a new code is a new QR code.
    if (!qr || claim_page_address(next) != claim_page_address(claim)) {
      auto encoded = QrCode::encode(claim_page_address(next));
      qr = encoded ? std::optional<QrCode>(std::move(*encoded)) : std::nullopt;
    }
    claim = next;
    if (open_button != nullptr) ::EnableWindow(open_button, claim_panel(claim, qr.has_value(), unix_now()).can_open);
    // An expired code claims nothing: it is not offered for copying.
    if (copy_button != nullptr) ::EnableWindow(copy_button, !claim.expired);
    if (window != nullptr) ::InvalidateRect(window, nullptr, TRUE);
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
      if (open != nullptr) {
        if (!open->claim.expired && open->claim.expires_at != 0 && unix_now() >= open->claim.expires_at) {
          Claim expired = open->claim;
          expired.expired = true;
          open->set(expired);
        }
        RECT client;
        ::GetClientRect(window, &client);
        const RECT line = open->box(0, 400, client.right, 460);
        ::InvalidateRect(window, &line, TRUE);
      }
      return 0;
    case WM_COMMAND:
      if (open == nullptr) return 0;
      if (LOWORD(wparam) == kOpenButton) {
        ignore_error(open_web_address(claim_page_address(open->claim)), "a button that fails can be pressed again");
      }
      if (LOWORD(wparam) == kCopyButton && !open->claim.expired) {
        ignore_error(copy_to_clipboard(window, open->claim.code), "a button that fails can be pressed again");
      }
      // Only a request to the launcher: the answer comes back as a new state.
      if (LOWORD(wparam) == kCheckButton && open->check) open->check();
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
      if (open != nullptr) open->window = nullptr;
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void ClaimWindow::show(const Claim& claim) {
  if (open_ && open_->window != nullptr) {
    open_->set(claim);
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
  const auto button = [&](int id, Text label) {
    return ::CreateWindowW(L"BUTTON", to_wide(std::string(text(label))).c_str(),
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  open_->open_button = button(kOpenButton, Text::open_claim_page_button);
  open_->copy_button = button(kCopyButton, Text::copy_code_button);
  open_->check_button = button(kCheckButton, Text::menu_check_now);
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
  open_->set(claim);
  ::SetTimer(window, kTick, 1000, nullptr);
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
}

void ClaimWindow::close() {
  if (open_ && open_->window != nullptr) ::DestroyWindow(open_->window);
  open_.reset();
}

ClaimWindow::ClaimWindow(std::function<void()> check) : check_(std::move(check)) {}
ClaimWindow::~ClaimWindow() { close(); }

}  // namespace tallowmere::launcher
