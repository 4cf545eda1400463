// fork/exec, pipes and waitpid behind LiveProcess.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fd_posix.hpp"
#include "support/live_process.hpp"

extern char** environ;

namespace tallowmere::testing {

namespace {

// Holds pointers into items, so the strings must stay alive and unchanged until exec; the null
// marks the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A failed call leaves both ends as they were.
bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

// How long the output may stay open after the program has gone.
constexpr std::chrono::seconds kOutputGrace{5};

}  // namespace

// The reader thread and the callers share out, err and output_closed under mu; pid, reaped and
// exit belong to the calling side and are used without it.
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
  // Its write end closes when the output is given up: a program may hand its
  // pipes to a process that outlives it (Wine starts its desktop that way),
  // and a test must not wait for that one to end.
  Pipe give_up;

  void start(const std::string& program, const std::vector<std::string>& argv, char* const* env) {
    // The write ends here close as start() returns, so the output ends once
    // the program's copies are closed too.
    Pipe out_pipe;
    Pipe err_pipe;
    const UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::vector<char*> c_argv = c_strings(argv);
    // If a step fails, the rest are skipped and pid stays -1, which leads to the failure branch
    // below. The child's copy of give_up's write end goes away at exec; if it stayed, closing ours
    // would not wake the reader.
    if (null_fd && make_pipe(out_pipe) && make_pipe(err_pipe) && make_pipe(give_up)) pid = ::fork();
    if (pid == 0) {
      // Child: only async-signal-safe calls until exec.
      ::dup2(null_fd.get(), 0);
      ::dup2(out_pipe.write.get(), 1);
      ::dup2(err_pipe.write.get(), 2);
      // The mask is inherited through exec, so signals blocked in the test would otherwise stay
      // blocked in the program.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), c_argv.data(), env);
      ::_exit(127);
    }
    if (pid < 0) {
      // There is no reader to set this, and without it await() would sit out its whole limit. No
      // lock is needed, as no other thread exists yet.
      output_closed = true;
      return;
    }
    // The read ends move into the thread, which thus owns and closes them.
    reader = std::thread([this, streams = std::array<UniqueFd, 2>{std::move(out_pipe.read), std::move(err_pipe.read)}]() mutable {
      read_all(streams);
    });
  }

  void read_all(std::array<UniqueFd, 2>& streams) {
    // The third entry is the wake-up: when give_up's write end closes, poll reports a hang-up on
    // it. Entries 0 and 1 share their index with streams and sinks.
    std::array<pollfd, 3> fds{
        {{streams[0].get(), POLLIN, 0}, {streams[1].get(), POLLIN, 0}, {give_up.read.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open_streams = 2;
    while (open_streams > 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mu);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          // The end of a stream and a read error are treated alike: it is closed, and -1 makes
          // poll pass over its entry.
          streams[i].reset();
          fds[i].fd = -1;
          --open_streams;
        }
        changed.notify_all();
      }
    }
    // Reached on every way out of the loop, giving up included, so waiters are woken in each case.
    std::lock_guard lock(mu);
    output_closed = true;
    changed.notify_all();
  }

  // The output ends when every holder of the pipes has gone, children
  // included; what is still open a while after the program's end is given up.
  void finish_output() {
    // Makes a second call harmless: after wait() has joined the reader, the destructor comes
    // through here again.
    if (!reader.joinable()) return;
    {
      std::unique_lock lock(mu);
      changed.wait_for(lock, kOutputGrace, [&] { return output_closed; });
    }
    // Closing this before the join is what ends a reader whose pipes are still held elsewhere. mu
    // is free again by now, because read_all() needs it to finish.
    give_up.write.reset();
    reader.join();
  }

  // Does nothing once reaped, so waitpid is not called on a pid that may have been reused. With
  // WNOHANG a program still running gives 0, which differs from pid and leaves the state as it
  // was.
  void reap(int options) {
    if (reaped || pid <= 0) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return;
    reaped = true;
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.term_signal = WTERMSIG(status);
  }
};

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env)
    : impl_(std::make_unique<Impl>()) {
  std::vector<char*> c_env = c_strings(env);
  // c_env needs to last only through start(), as the forked child has its own copy of the memory.
  impl_->start(program, argv, c_env.data());
}

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& argv)
    : impl_(std::make_unique<Impl>()) {
  impl_->start(program, argv, environ);
}

LiveProcess::~LiveProcess() {
  if (impl_->pid > 0 && !impl_->reaped) {
    ::kill(impl_->pid, SIGKILL);
    // Blocks until the killed program is collected, so no zombie is left behind.
    impl_->reap(0);
  }
  impl_->finish_output();
}

// Tells whether the fork worked. A program that could not be executed counts as started and ends
// with exit code 127.
bool LiveProcess::started() const { return impl_->pid > 0; }

int LiveProcess::pid() const { return impl_->pid; }

std::string LiveProcess::out() const {
  std::lock_guard lock(impl_->mu);
  return impl_->out;
}

std::string LiveProcess::err() const {
  std::lock_guard lock(impl_->mu);
  return impl_->err;
}

bool LiveProcess::output_closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->output_closed;
}

bool LiveProcess::await(const std::function<bool(const std::string&, const std::string&)>& ready,
                        std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // ready is called with mu held and would deadlock if it called out(), err() or output_closed()
  // here. It is asked once more after the wait, because closed output ends the wait as well.
  return impl_->changed.wait_for(lock, limit, [&] { return ready(impl_->out, impl_->err) || impl_->output_closed; }) &&
         ready(impl_->out, impl_->err);
}

void LiveProcess::signal(int number) const {
  if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, number);
}

Exit LiveProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!impl_->reaped && impl_->pid > 0) {
    // Comes before the deadline check, so a limit of 0 still picks up a program that has already
    // ended. A later call finds reaped set and returns the same result.
    impl_->reap(WNOHANG);
    if (impl_->reaped) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(impl_->pid, SIGKILL);
      impl_->reap(0);
      // Set beside what reap() stored, so a killed program normally shows term_signal 9 as well.
      impl_->exit.killed_at_limit = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The grace period counts from here, not from the start: with a limit of 20 s the call may last
  // about 25 s.
  impl_->finish_output();
  return impl_->exit;
}

}  // namespace tallowmere::testing
