#include "base/fs.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/handle_windows.hpp"
#include "base/paths.hpp"

namespace tallowmere::fs {

namespace {

// What each read past the first asks for.
constexpr std::size_t kReadChunk = 16384;

// "open C:\x\agent.json: Access is denied.".
Error os_error(std::string_view op, std::string_view path, DWORD code) {
  return win32_error(std::string(op) + " " + std::string(path), code);
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Permissions on Windows only decide whether the file is read-only.
DWORD attributes_for(unsigned mode) { return (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY; }

Result<> write_all(HANDLE file, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return fail(os_error("write", path, ::GetLastError()));
    data.remove_prefix(written);
  }
  return {};
}

Result<> write_all_and_close(UniqueHandle file, const std::string& path, std::string_view data, Flush flush) {
  if (auto written = write_all(file.get(), path, data); !written) return written;
  if (flush == Flush::to_disk && !::FlushFileBuffers(file.get())) return fail(os_error("sync", path, ::GetLastError()));
  if (!file.close()) return fail(os_error("close", path, ::GetLastError()));
  return {};
}

Result<UniqueHandle> open_for_write(const std::string& path, unsigned mode, DWORD disposition) {
  const std::wstring wide = to_wide(path);
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                  attributes_for(mode), nullptr));
  if (!file) return fail(os_error("open", path, ::GetLastError()));
  return file;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::string& path, std::size_t limit) {
  const std::wstring wide = to_wide(path);
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (is_missing(code)) return std::optional<std::string>();
    // Windows refuses to open a folder as a file with "access denied".
    if (is_directory(wide)) return fail(Error("read " + path + ": is a directory"));
    return fail(os_error("open", path, code));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(Error("read " + path + ": not a regular file"));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return fail(os_error("stat", path, ::GetLastError()));
  if (static_cast<unsigned long long>(size.QuadPart) > limit) {
    return fail(Error("read " + path + ": file too large"));
  }
  // Read straight into the string: a large buffer on the stack would stay
  // resident in the thread's stack for the process's life. The first read
  // asks for a byte more than the file holds, so that it usually sees the end.
  std::string data;
  std::size_t want = static_cast<std::size_t>(size.QuadPart) + 1;
  for (;;) {
    const std::size_t held = data.size();
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(want, MAXDWORD));
    data.resize(held + asked);
    DWORD n = 0;
    const bool read = ::ReadFile(file.get(), data.data() + held, asked, &n, nullptr);
    const DWORD code = ::GetLastError();
    data.resize(held + n);
    if (!read) return fail(os_error("read", path, code));
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() > limit) return fail(Error("read " + path + ": file too large"));
    want = kReadChunk;
  }
  return std::optional<std::string>(std::move(data));
}

Result<> make_dirs(const std::string& path, unsigned mode) {
  const std::wstring wide = to_wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(Error("mkdir " + path + ": not a directory"));
  }
  // Parent first; a root ("C:\", "\\server\share\") always exists and ends the climb.
  const std::filesystem::path p = paths::from_utf8(path);
  const std::filesystem::path parent = p.has_relative_path() ? p.parent_path() : std::filesystem::path();
  if (!parent.empty() && parent != p) {
    if (auto made = make_dirs(paths::to_utf8(parent), mode); !made) return made;
  }
  // The folder's access rules come from its parent, as Windows users expect.
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    // Someone else may have made it meanwhile; that is as good.
    if (is_directory(wide)) return {};
    return fail(os_error("mkdir", path, code));
  }
  return {};
}

Result<> write_file_synced(const std::string& path, std::string_view data, unsigned mode) {
  auto file = open_for_write(path, mode, CREATE_ALWAYS);
  if (!file) return fail(file.error());
  return write_all_and_close(std::move(*file), path, data, Flush::to_disk);
}

Result<> write_new_file(const std::string& path, std::string_view data, unsigned mode, Flush flush) {
  // CREATE_NEW fails on anything at the path, a symbolic link included.
  auto file = open_for_write(path, mode, CREATE_NEW);
  if (!file) return fail(file.error());
  auto written = write_all_and_close(std::move(*file), path, data, flush);
  // Ours: created above, so removing it cannot hit someone else's file.
  if (!written) ignore_error(remove_file(path), "the write's error is the one to report");
  return written;
}

Result<std::uint64_t> append_file(const std::string& path, std::string_view data, unsigned mode) {
  const std::wstring wide = to_wide(path);
  UniqueHandle file(::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, attributes_for(mode), nullptr));
  if (!file) return fail(os_error("open", path, ::GetLastError()));
  if (auto written = write_all(file.get(), path, data); !written) return fail(written.error());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return fail(os_error("stat", path, ::GetLastError()));
  if (!file.close()) return fail(os_error("close", path, ::GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<> rename_file(const std::string& from, const std::string& to) {
  const std::wstring wide_from = to_wide(from);
  const std::wstring wide_to = to_wide(to);
  // Virus scanners and indexers hold a file open for a moment, and Windows
  // refuses to replace it meanwhile: retry such a refusal for about a second.
  constexpr std::chrono::milliseconds kPatience{1000};
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds pause{10};
  for (;;) {
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    if (!held || waited >= kPatience) return fail(os_error("rename", from + " " + to, code));
    std::this_thread::sleep_for(pause);
    waited += pause;
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

Result<bool> rename_if_absent(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` is refused.
  if (::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return fail(os_error("rename", from + " " + to, code));
}

Result<> remove_file(const std::string& path) {
  const std::wstring wide = to_wide(path);
  if (!::DeleteFileW(wide.c_str())) {
    const DWORD code = ::GetLastError();
    // A read-only file (mode without owner write) is ours to remove too.
    if (code != ERROR_ACCESS_DENIED || !::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL) ||
        !::DeleteFileW(wide.c_str())) {
      return fail(os_error("remove", path, code));
    }
  }
  return {};
}

Result<> sync_dir(const std::string&) {
  // Nothing to do: the rename was written through (MOVEFILE_WRITE_THROUGH),
  // and Windows has no flush for a folder's entries.
  return {};
}

}  // namespace tallowmere::fs
