#include "base/system.hpp"

#include <string>

#include "base/handle_windows.hpp"

namespace tallowmere::sys {

Result<std::string> user_config_dir() {
  // Read as UTF-16: a user folder with letters outside the ANSI code page
  // must come through whole.
  const wchar_t* app_data = ::_wgetenv(L"AppData");
  if (app_data == nullptr || app_data[0] == L'\0') return fail("%AppData% is not set");
  return to_utf8(app_data);
}

Result<std::string> host_name() {
  // Asked for its size first, so no name is ever too long for the buffer.
  DWORD size = 0;
  if (::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size) || size == 0) {
    return fail(win32_error("GetComputerNameExW", ::GetLastError()));
  }
  const DWORD err = ::GetLastError();
  if (err != ERROR_MORE_DATA) return fail(win32_error("GetComputerNameExW", err));
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return fail(win32_error("GetComputerNameExW", ::GetLastError()));
  }
  name.resize(size);  // now the length without the terminating NUL
  return to_utf8(name);
}

}  // namespace tallowmere::sys
