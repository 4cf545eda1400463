// fork/exec, pipes and /proc behind LiveProcess.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/live_process.hpp"

namespace tallowmere::testing {

namespace {

// The pointers refer to the strings in items, which must outlive the result unchanged. The closing
// null is the end mark that execve expects.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// pid, state letter and parent pid from /proc/PID/stat; the name in
// parentheses may itself hold blanks and parentheses.
struct StatLine {
  int pid = 0;
  char state = 0;
  int ppid = 0;
};

bool read_stat(int pid, StatLine& line) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(f, text)) return false;
  // The last parenthesis ends the name, since the fields after it hold none. From "42 (a) b) S 7"
  // this leaves " S 7", which gives state S and parent 7.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  line.pid = pid;
  return static_cast<bool>(rest >> line.state >> line.ppid);
}

}  // namespace

// The reader thread fills out and err and sets output_closed, all under mu. It does not touch pid,
// reaped or exit, which the calling thread uses without the lock.
struct LiveProcess::Impl {
  pid_t pid = -1;
  bool reaped = false;
  Exit exit;
  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::string out;
  std::string err;
  bool output_closed = false;

  // One thread polls both pipes, so a program that fills one of them is not blocked while the
  // other is being read.
  void read_all(int out_fd, int err_fd) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    int open_streams = 2;
    while (open_streams > 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Locked after the read, so a read that blocks does not hold up out() and err().
        std::lock_guard lock(mu);
        if (n > 0) {
          (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          // poll ignores negative descriptors, so a finished stream drops out while the other goes
          // on.
          fds[i].fd = -1;
          --open_streams;
        }
        changed.notify_all();
      }
    }
    std::lock_guard lock(mu);
    output_closed = true;
    changed.notify_all();
  }

  // With WNOHANG a running program makes waitpid return 0, and nothing changes; with 0 the call
  // blocks until the end. An exit with status 3 sets exit_code to 3, while death by SIGKILL sets
  // term_signal to 9 and leaves exit_code alone.
  void reap(int options) {
    if (reaped || pid <= 0) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return;
    reaped = true;
    exit.still_running = false;
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.term_signal = WTERMSIG(status);
  }
};

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env)
    : impl_(std::make_unique<Impl>()) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec removes the original descriptors from the program, while the dup2 copies at 1
  // and 2 stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  // An early return leaves pid at -1, which makes signal() and wait() skip the process.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  // Built before the fork, because allocating memory is not async-signal-safe in the child.
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    // Child: only async-signal-safe calls until exec.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // A signal mask survives exec, so it is emptied here; otherwise signals blocked in the test
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (impl_->pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return;
  }
  // The parent's write ends are closed by now; an open one would keep the reader from ever seeing
  // the end. The thread uses a plain pointer to Impl, which holds because the destructor joins it
  // first.
  impl_->reader = std::thread([impl = impl_.get(), o = out_pipe[0], e = err_pipe[0]] { impl->read_all(o, e); });
}

LiveProcess::~LiveProcess() {
  // The kill comes before the join, since the reader runs until the write ends are closed.
  if (impl_->pid > 0 && !impl_->reaped) {
    ::kill(impl_->pid, SIGKILL);
    impl_->reap(0);
  }
  if (impl_->reader.joinable()) impl_->reader.join();
}

int LiveProcess::pid() const { return impl_->pid; }

std::string LiveProcess::out() const {
  std::lock_guard lock(impl_->mu);
  return impl_->out;
}

std::string LiveProcess::err() const {
  std::lock_guard lock(impl_->mu);
  return impl_->err;
}

bool LiveProcess::await(const std::function<bool(const std::string&, const std::string&)>& ready,
                        std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // The predicate runs with mu held, so ready must not call out() or err() on this object. Closed
  // output also ends the wait, and asking ready again tells the two cases apart.
  return impl_->changed.wait_for(lock, limit, [&] { return ready(impl_->out, impl_->err) || impl_->output_closed; }) &&
         ready(impl_->out, impl_->err);
}

void LiveProcess::signal(int number) const {
  // Once reaped, the pid may belong to another process, so nothing is sent.
  if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, number);
}

LiveProcess::Exit LiveProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!impl_->reaped && impl_->pid > 0) {
    // Looks for the end before checking the deadline, so a program that has already ended reports
    // its own status even with a limit of 0.
    impl_->reap(WNOHANG);
    if (impl_->reaped) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(impl_->pid, SIGKILL);
      impl_->reap(0);
      // Replaces what reap() stored, so the SIGKILL sent here is not reported as the program's own
      // ending.
      impl_->exit = Exit{.exit_code = -1, .term_signal = 0, .still_running = true};
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The output ends when every holder of the pipes has gone, children included.
  {
    std::unique_lock lock(impl_->mu);
    // The output may stay open until one second past the deadline: with a limit of 20 s that is 21
    // s after the call, however early the program ended.
    impl_->changed.wait_until(lock, deadline + std::chrono::seconds(1), [&] { return impl_->output_closed; });
  }
  return impl_->exit;
}

std::vector<ChildProcess> LiveProcess::children() const {
  std::vector<ChildProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly a number, such as "self".
    if (end == entry->d_name || *end != '\0') continue;
    StatLine line;
    // A process may vanish between the listing and this read; read_stat then fails and it is left
    // out. Only direct children match.
    if (read_stat(static_cast<int>(pid), line) && line.ppid == impl_->pid) {
      found.push_back(ChildProcess{line.pid, line.state});
    }
  }
  ::closedir(proc);
  return found;
}

// Gives 0 when the process has no readable stat entry, for example after it was reaped.
char process_state(int pid) {
  StatLine line;
  return read_stat(pid, line) ? line.state : 0;
}

}  // namespace tallowmere::testing
