#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd_posix.hpp"
#include "base/file_lock.hpp"

namespace tallowmere {

struct FileLock::State {
  explicit State(UniqueFd f) : fd(std::move(f)) {}
  UniqueFd fd;  // the lock goes with its last descriptor
};

Result<FileLock> FileLock::take(const std::string& path) {
  // Never through a link, and never blocking on a FIFO put in its place.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return fail(errno_error("open " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) return fail(errno_error("lock " + path, err));
    char text[32];
    const ssize_t n = ::pread(fd.get(), text, sizeof text, 0);
    const auto pid = n > 0 ? lock_holder_pid(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
    return fail(Error::with_payload(path + " is locked by another process", Held{pid}));
  }
  // Only the holder writes, so a reader finds one whole ID or none.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return fail(errno_error("write " + path, errno));
  return FileLock(std::make_unique<State>(std::move(fd)));
}

FileLock::FileLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

}  // namespace tallowmere
