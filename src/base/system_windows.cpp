#include "base/system.hpp"

#include <string>
#include <utility>

#include "base/handle_windows.hpp"

namespace tallowmere::sys {

std::optional<std::string> environment_variable(std::string_view name) {
  const auto value = wide_environment_variable(name);
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

Result<std::string> user_config_dir() {
  // A user folder with letters outside the ANSI code page comes through whole.
  auto app_data = environment_variable("AppData");
  if (!app_data) return fail("%AppData% is not set");
  return std::move(*app_data);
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
