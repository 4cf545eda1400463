#include <windows.h>

#include <string>

#include "base/file_lock.hpp"
#include "base/handle_windows.hpp"

namespace tallowmere {

namespace {

// The byte locked: far past the process ID at the start, which others then
// still read (a locked range is closed to their reads too).
OVERLAPPED lock_range() {
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  return at;
}

}  // namespace

struct FileLock::State {
  explicit State(UniqueHandle f) : file(std::move(f)) {}
  UniqueHandle file;  // the lock goes with the handle, at the latest with the process
};

Result<FileLock> FileLock::take(const std::string& path) {
  // Shared for everything, so that only the lock decides, and not
  // inheritable: a child must not keep the lock past this process.
  UniqueHandle file(::CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(win32_error("open " + path, ::GetLastError()));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail("open " + path + ": not a regular file");
  OVERLAPPED range = lock_range();
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION) return fail(win32_error("lock " + path, err));
    char text[32];
    DWORD n = 0;
    OVERLAPPED start{};
    const bool read = ::ReadFile(file.get(), text, sizeof text, &n, &start);
    const auto pid = read && n > 0 ? lock_holder_pid(std::string_view(text, n)) : std::nullopt;
    return fail(Error::with_payload(path + " is locked by another process", Held{pid}));
  }
  // Only the holder writes, so a reader finds one whole ID or none.
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
  LARGE_INTEGER zero{};
  DWORD written = 0;
  OVERLAPPED start{};
  if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()) ||
      !::WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, &start) || written != pid.size())
    return fail(win32_error("write " + path, ::GetLastError()));
  return FileLock(std::make_unique<State>(std::move(file)));
}

FileLock::FileLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

}  // namespace tallowmere
