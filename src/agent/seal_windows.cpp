#include "agent/seal.hpp"

#include <climits>
#include <string>
#include <utility>

#include <windows.h>
// after windows.h, which it needs
#include <dpapi.h>

#include "base/handle_windows.hpp"

namespace tallowmere::agent {

namespace {

// The system's text for the last error, as the caller shows it.
Error last_error() { return Error(win32_text(::GetLastError())); }

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the system's output block and releases it at once, also when the
// copy cannot be made. A block that held the clear token is wiped before it
// goes back.
std::string take(DATA_BLOB& out, bool wipe) {
  const LocalMemory<BYTE> owned(std::exchange(out.pbData, nullptr));
  const DWORD size = std::exchange(out.cbData, 0);
  std::string bytes(reinterpret_cast<const char*>(owned.get()), size);
  if (wipe) ::SecureZeroMemory(owned.get(), size);
  return bytes;
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  if (plain.empty()) return fail("待加密内容为空");
  if (plain.size() > UINT_MAX) return fail(win32_text(ERROR_INVALID_PARAMETER));
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out)) {
    return fail(last_error());
  }
  return take(out, false);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty()) return fail("密文为空");
  if (sealed.size() > UINT_MAX) return fail(win32_text(ERROR_INVALID_PARAMETER));
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB out{};
  // No window here that a prompt could belong to: a blob sealed elsewhere
  // with a prompt on unsealing fails instead of waiting for an answer.
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(last_error());
  }
  return take(out, true);
}

}  // namespace tallowmere::agent
