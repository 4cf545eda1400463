// Owning Windows handles, UTF-8/UTF-16 conversion at the system boundary,
// system error texts and environment variables, for the Windows platform
// files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "base/c_handle.hpp"
#include "base/error.hpp"

namespace tallowmere {

/// Both null and INVALID_HANDLE_VALUE mean "no handle", as Windows calls
/// return either.
struct HandleTraits {
  using type = HANDLE;
  static HANDLE invalid() { return nullptr; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static BOOL close(HANDLE handle) { return ::CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

/// A block the system allocated with LocalAlloc for the caller to free.
template <class T>
using LocalMemory = CHandle<T, ::LocalFree>;

/// UTF-8 to UTF-16 for a W call; invalid UTF-8 becomes U+FFFD. Never goes
/// through the ANSI code page.
std::wstring to_wide(std::string_view utf8);

/// UTF-16 from a W call to UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

/// The system's text for a Win32 error code, without the trailing line
/// break: "The system cannot find the file specified.".
std::string win32_text(DWORD err);

/// An error reading "CONTEXT: TEXT" for `err`.
Error win32_error(std::string_view context, DWORD err);

/// The system's text for an HRESULT: a Win32 error carried in one reads as
/// that error, one the system has no text for as "HRESULT 0x80004005".
std::string hresult_text(HRESULT result);

/// An error reading "CONTEXT: TEXT" for `result`.
Error hresult_error(std::string_view context, HRESULT result);

/// The value of the environment variable `name` (UTF-8), as the system's
/// copy that child processes inherit holds it; nothing when it is unset or
/// empty. For a value handed on to a W call as it is; sys::environment_variable
/// gives it in UTF-8.
std::optional<std::wstring> wide_environment_variable(std::string_view name);

/// The full path of this process's own program file, however long it is.
std::wstring own_program_path();

}  // namespace tallowmere
