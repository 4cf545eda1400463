/*
 * Runs a child program with its output and error joined in one pipe, and reads that pipe against
 * deadlines. Reads gather in buffer_, from which read_line takes whole lines and read_rest takes
 * whatever remains. A positive pid_ means a child not yet reaped; wait and the destructor rely on
 * that to reap it once.
 */
#include "support/background_process.hpp"

#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowmere::testing {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execv needs a null pointer at the end. The list is built before the fork, so the child has
  // nothing to allocate.
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // dup2 copies don't inherit close-on-exec, so descriptors 0 to 2 survive execv while the
    // originals close.
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end by now; otherwise the pipe would never report its end.
  out_ = pipe_fds[0];
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool BackgroundProcess::fill(std::chrono::steady_clock::time_point deadline) {
  // The cast cuts fractions, so less than a millisecond left counts as passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (out_ < 0 || left.count() <= 0) return false;
  pollfd fd{out_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::read(out_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is searched before any waiting, since one read may bring several lines. On a
    // timeout a partial line stays buffered for the next call.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string BackgroundProcess::read_rest(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  return std::exchange(buffer_, {});
}

void BackgroundProcess::interrupt() {
  if (pid_ > 0) ::kill(pid_, SIGINT);
}

void BackgroundProcess::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int BackgroundProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Zero means the child still runs, so this polls every 10 ms up to the limit.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Once reaped, the id may be reused by the system; clearing it keeps later signals from reaching
  // a stranger.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tallowmere::testing
