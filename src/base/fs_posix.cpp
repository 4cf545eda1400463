#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "base/fd_posix.hpp"

namespace tallowmere::fs {

namespace {

// What each read past the first asks for.
constexpr std::size_t kReadChunk = 16384;

// "open /x: permission denied".
Error os_error(std::string_view op, std::string_view path, int code) {
  return errno_error(std::string(op) + " " + std::string(path), code);
}

// Repeats an open that a signal interrupted; on any other failure it returns a negative value with
// errno left for the caller. O_CLOEXEC goes into the same call, so a program started by another
// thread at that moment cannot inherit the descriptor.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::string& path, std::size_t limit) {
  // Non-blocking, so that a FIFO without a writer cannot hold the open.
  UniqueFd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(os_error("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(os_error("read", path, EFBIG));
  // Read straight into the string: a large buffer on the stack would stay
  // resident in the thread's stack for the process's life. The first read
  // asks for a byte more than the file holds, so that it usually sees the end.
  std::string data;
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    const std::size_t held = data.size();
    data.resize(held + want);
    const ssize_t n = ::read(fd.get(), data.data() + held, want);
    const int code = errno;
    data.resize(held + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (code == EINTR) continue;
      return fail(os_error("read", path, code));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() > limit) return fail(os_error("read", path, EFBIG));
    want = kReadChunk;
  }
  return std::optional<std::string>(std::move(data));
}

Result<> make_dirs(const std::string& path, unsigned mode) {
  struct stat st {};
  // stat() follows links, so a link to a folder counts as one. Any failure, not just a missing
  // path, goes on to mkdir(), whose own error is then reported.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error("mkdir", path, ENOTDIR));
  }
  // Parent first; a path made only of "/" or "." always exists and ends the climb.
  const std::filesystem::path p(path);
  // With only "/a" present, "/a/b/c" climbs to "/a", then makes "/a/b" and "/a/b/c" on the way
  // back. A bare name has an empty parent and goes straight to mkdir().
  const std::filesystem::path parent = p.has_relative_path() ? p.parent_path() : std::filesystem::path();
  if (!parent.empty() && parent != p) {
    if (auto made = make_dirs(parent.string(), mode); !made) return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Kept aside because the lstat() below may overwrite errno.
    const int code = errno;
    // Someone else may have made it meanwhile; that is as good.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(os_error("mkdir", path, code));
  }
  return {};
}

namespace {

// write() may take fewer bytes than asked: when it accepts 4 of 10, the loop goes on with the
// other 6. Empty data makes no call at all.
Result<> write_all(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> write_all_and_close(UniqueFd fd, const std::string& path, std::string_view data, Flush flush) {
  if (auto written = write_all(fd.get(), path, data); !written) return written;
  if (flush == Flush::to_disk && ::fsync(fd.get()) != 0) return fail(os_error("sync", path, errno));
  if (fd.close() != 0) return fail(os_error("close", path, errno));
  return {};
}

}  // namespace

Result<> write_file_synced(const std::string& path, std::string_view data, unsigned mode) {
  UniqueFd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(os_error("open", path, errno));
  return write_all_and_close(std::move(fd), path, data, Flush::to_disk);
}

Result<> write_new_file(const std::string& path, std::string_view data, unsigned mode, Flush flush) {
  UniqueFd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(os_error("open", path, errno));
  auto written = write_all_and_close(std::move(fd), path, data, flush);
  // Ours: created above, so removing it cannot hit someone else's file.
  if (!written) ignore_error(remove_file(path), "the write's error is the one to report");
  return written;
}

Result<std::uint64_t> append_file(const std::string& path, std::string_view data, unsigned mode) {
  // With O_APPEND each write lands at the current end, so several processes can add to one file
  // without overwriting each other.
  UniqueFd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(os_error("open", path, errno));
  if (auto written = write_all(fd.get(), path, data); !written) return fail(written.error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error("stat", path, errno));
  if (fd.close() != 0) return fail(os_error("close", path, errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error("rename", from + " " + to, errno));
  return {};
}

Result<bool> rename_if_absent(const std::string& from, const std::string& to) {
  // link() refuses an existing `to`, where rename() would replace it.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(os_error("link", from + " " + to, errno));
  }
  if (auto removed = remove_file(from); !removed) return fail(removed.error());
  return true;
}

Result<> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error("remove", path, errno));
  return {};
}

Result<> sync_dir(const std::string& path) {
  UniqueFd fd(open_retry(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return fail(os_error("open", path, errno));
  // A rename changes the folder, not the file, so flushing the file alone would not make the new
  // name last through a crash.
  if (::fsync(fd.get()) != 0) {
    // Some file systems cannot flush a folder; there is nothing more to do there.
    if (errno == EINVAL || errno == ENOTSUP) return {};
    return fail(os_error("sync", path, errno));
  }
  return {};
}

}  // namespace tallowmere::fs
