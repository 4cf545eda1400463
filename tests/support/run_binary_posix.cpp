/*
 * Runs a program in a child process with just the given arguments and environment and collects
 * what it writes. The parent reads both pipes in one poll loop until both streams end or the time
 * limit passes, sending the scripted signals on the way. It then reaps the child and sorts its
 * status into an exit code or a terminating signal.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tallowmere::testing {

namespace {

// A closed or never opened end is -1, so an end can be closed early and the destructor will not
// close a descriptor number that has been reused since.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the pipe ends themselves out of the new program; the copies that dup2
    // puts on 1 and 2 do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// The pointers borrow from `items`, which must outlive the result unchanged. The null at the end
// is how execve finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult run_binary(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, std::chrono::milliseconds limit,
                         const std::vector<SignalStep>& signals) {
  ProcessResult result;
  Pipe out;
  Pipe err;
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);

  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    // A blocked signal stays blocked across exec, so a mask inherited from the test process could
    // keep the scripted signals from the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), c_argv.data(), c_env.data());
    ::_exit(127);
  }
  // A read end sees end of file once no write end is open, the parent's own included; kept open,
  // these would hold the loop until the limit.
  out.close_write();
  err.close_write();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_streams = 2;
  std::size_t next_signal = 0;
  while (open_streams > 0) {
    // Signals go out in list order, each when its condition holds for the result so far; a later
    // condition is not asked before the earlier signal is sent.
    while (next_signal < signals.size() && signals[next_signal].when(result)) {
      ::kill(pid, signals[next_signal].signal);
      ++next_signal;
      ++result.signals_sent;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.killed_at_limit = true;
      break;
    }
    // While a signal waits for its moment, wake often enough to see it come.
    const long wait = next_signal < signals.size() ? std::min<long>(left.count(), 5) : left.count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

}  // namespace tallowmere::testing
