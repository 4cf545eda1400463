/*
 * Reads and creates whole files through POSIX calls, turning errno into an Error that names the
 * step and the path. Fd owns each descriptor, so early returns close it.
 */
#include "devservice/private_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmere::devservice {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now so that a failing close can be reported.
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor can't close a number that may already
    // belong to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing parent directory also gives ENOENT and so counts as no file.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error("open", path, errno));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("read", path, errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<> create_private_file(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (fd.get() < 0) return fail(os_error("create", path, errno));
  // Defined after the open check, so a file that already existed is never unlinked. The error
  // number is passed in because unlink may change errno.
  auto failed = [&](std::string_view what, int err) {
    ::unlink(path.c_str());
    return fail(os_error(what, path, err));
  };
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", errno);
    // A write may be partial: if 60 of 100 bytes went out, the next round sends the remaining 40.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return failed("sync", errno);
  if (fd.close() != 0) return failed("close", errno);
  return {};
}

}  // namespace tallowmere::devservice
