/*
 * Spawns a program with its standard output on a pipe that is drained only by read_for(), so a
 * test can hold the program blocked in a write. The constructor can fill the pipe first; filling_
 * counts those bytes, and read_for() drops as many before it collects the program's own. Once
 * wait() has collected the process it sets reaped_, after which signal() and the destructor leave
 * the pid alone.
 */
#include "support/unread_output_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tallowmere::testing {

namespace {

// Fills the pipe until it takes no more. Non-blocking only meanwhile: the
// flag belongs to the pipe's end, which the program shares.
std::size_t fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::write(fd, filler.data(), filler.size());
    // A full pipe makes the non-blocking write fail with -1, which ends the loop.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::fcntl(fd, F_SETFL, flags);
  return filled;
}

// The pointers lead into the strings of `items`, which must outlive the result unchanged;
// posix_spawn finds the end by the null.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

UnreadOutput::UnreadOutput(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, Start start, const std::string& err_path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  output_.reset(ends[0]);
  // Closed when the constructor returns. The program then holds the write end, so read() can
  // report the end of the output once it has gone.
  const UniqueFd write_end(ends[1]);
  if (start == Start::full) filling_ = fill(write_end.get());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The test process may block signals on its threads; the program starts
  // as a user's would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // Copies, because posix_spawn takes pointers to mutable characters.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, c_strings(args).data(),
                    c_strings(environment).data()) == 0)
    pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

UnreadOutput::~UnreadOutput() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

const std::string& UnreadOutput::read_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{output_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return read_;
    char buffer[65536];
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n <= 0) return read_;
    std::string_view got(buffer, static_cast<std::size_t>(n));
    // The filling was written first, so it comes out first. With 100 bytes of it left and 150
    // read, 100 are skipped and 50 kept.
    const std::size_t skipped = std::min(filling_, got.size());
    filling_ -= skipped;
    got.remove_prefix(skipped);
    read_.append(got);
  }
}

void UnreadOutput::signal(int number) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

std::optional<int> UnreadOutput::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Zero from waitpid means that the program still runs; an error ends the wait at once.
    if (ended < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tallowmere::testing
