#include "launcher/shell_windows.hpp"

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <memory>

#include "base/c_handle.hpp"
#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "launcher/status.hpp"

namespace tallowmere::launcher {

namespace {

Result<> shell_open(const std::wstring& what, const wchar_t* parameters = nullptr, const wchar_t* program = nullptr) {
  const auto done = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      nullptr, L"open", program != nullptr ? program : what.c_str(), parameters, nullptr, SW_SHOWNORMAL));
  // Above 32 is success; below it an old-style error code.
  if (done <= 32) return fail("ShellExecuteW: " + shell_execute_text(done));
  return {};
}

using GlobalMemory = CHandle<void, ::GlobalFree>;

}  // namespace

std::string shell_execute_text(INT_PTR code) {
  switch (code) {
    case 0: return "The operating system is out of memory or resources.";
    case SE_ERR_SHARE: return "A sharing violation occurred.";
    case SE_ERR_ASSOCINCOMPLETE: return "The file name association is incomplete or invalid.";
    case SE_ERR_DDETIMEOUT: return "The DDE transaction could not be completed because the request timed out.";
    case SE_ERR_DDEFAIL: return "The DDE transaction failed.";
    case SE_ERR_DDEBUSY:
      return "The DDE transaction could not be completed because other DDE transactions were being processed.";
    case SE_ERR_NOASSOC: return "There is no application associated with the given file name extension.";
    case SE_ERR_DLLNOTFOUND: return "The specified DLL was not found.";
    // The others (file or path not found, access denied, out of memory, bad
    // format) share their numbers and meanings with Win32's.
    default: return win32_text(static_cast<DWORD>(code));
  }
}

Result<> open_web_address(std::string_view address) {
  // Checked first because ShellExecuteW would just as well open a file or start a program.
  if (!is_web_address(address)) return fail("not a web address: " + std::string(address));
  return shell_open(to_wide(address));
}

Result<> open_folder(const std::string& dir) {
  if (auto made = fs::make_dirs(dir, 0700); !made) return made;
  return shell_open(to_wide(dir));
}

Result<> show_in_explorer(const std::string& file) {
  // The quotes keep a path with spaces or commas in one piece.
  const std::wstring parameters = L"/select,\"" + to_wide(file) + L"\"";
  return shell_open(L"", parameters.c_str(), L"explorer.exe");
}

Result<> open_settings_page(const SettingsPage& page) {
  const std::wstring parameters = to_wide(page.parameters);
  return shell_open(to_wide(page.target), parameters.empty() ? nullptr : parameters.c_str());
}

Result<> copy_to_clipboard(HWND owner, std::string_view text) {
  const std::wstring wide = to_wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return fail(win32_error("GlobalAlloc", ::GetLastError()));
  void* locked = ::GlobalLock(memory.get());
  if (locked == nullptr) return fail(win32_error("GlobalLock", ::GetLastError()));
  std::memcpy(locked, wide.c_str(), bytes);
  ::GlobalUnlock(memory.get());
  if (!::OpenClipboard(owner)) return fail(win32_error("OpenClipboard", ::GetLastError()));
  ::EmptyClipboard();
  // The clipboard owns the memory once it takes it.
  const bool taken = ::SetClipboardData(CF_UNICODETEXT, memory.get()) != nullptr;
  const DWORD error = ::GetLastError();
  ::CloseClipboard();
  if (!taken) return fail(win32_error("SetClipboardData", error));
  memory.release();
  return {};
}

}  // namespace tallowmere::launcher
