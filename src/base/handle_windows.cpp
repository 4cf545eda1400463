#include "base/handle_windows.hpp"

#include <climits>
#include <cstdio>

#include "base/utf8.hpp"

namespace tallowmere {

std::wstring to_wide(std::string_view utf8) {
  // The Windows call takes its length as an int and treats a length of 0 as an error, so both
  // cases end here with an empty result.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf8::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

namespace {

// The system's message for `code`, without the trailing line break.
std::optional<std::string> system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const LocalMemory<wchar_t> owned(buffer);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return to_utf8(text);
}

}  // namespace

std::string win32_text(DWORD err) {
  return system_message(err).value_or("Windows error " + std::to_string(err));
}

Error win32_error(std::string_view context, DWORD err) {
  return Error(std::string(context) + ": " + win32_text(err));
}

std::string hresult_text(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return win32_text(static_cast<DWORD>(HRESULT_CODE(result)));
  if (auto text = system_message(static_cast<DWORD>(result))) return *text;
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("HRESULT ") + hex;
}

Error hresult_error(std::string_view context, HRESULT result) {
  return Error(std::string(context) + ": " + hresult_text(result));
}

std::optional<std::wstring> wide_environment_variable(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  // Asked for its size first; it may change between the calls, so again
  // until the value fits.
  for (DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0); size > 1;) {
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // A length of 0 here means that the variable was removed or emptied after its size was asked.
    if (length == 0) break;
    // On success the length leaves out the terminating null and is below the size; when the buffer
    // is too small, it is the size needed, null included.
    if (length < size) {
      value.resize(length);
      return value;
    }
    size = length;
  }
  return std::nullopt;
}

std::wstring own_program_path() {
  // The call cuts the path to the buffer without saying how long it is:
  // grow the buffer until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A cut path fills the buffer, so a length equal to its size means another round: 260
    // characters, then 520, and so on. A failed call returns 0 and ends as an empty path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tallowmere
