// Owning Windows handles, UTF-8/UTF-16 conversion at the system boundary,
// system error texts and environment variables, for the Windows platform
// files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "base/error.hpp"

namespace tallowmere {

/// Closes its handle when destroyed; move-only. Both null and
/// INVALID_HANDLE_VALUE mean "no handle", as Windows calls return either.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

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

/// The value of the environment variable `name` (UTF-8), as the system's
/// copy that child processes inherit holds it; nothing when it is unset or
/// empty. For a value handed on to a W call as it is; sys::environment_variable
/// gives it in UTF-8.
std::optional<std::wstring> wide_environment_variable(std::string_view name);

/// The full path of this process's own program file, however long it is.
std::wstring own_program_path();

}  // namespace tallowmere
