#include "base/process.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fd_posix.hpp"
#include "base/process_output.hpp"
#include "base/system.hpp"

extern char** environ;

namespace tallowmere::process {

namespace {

constexpr const char* kNullDevice = "/dev/null";

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe(int flags) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | flags) != 0) return fail(errno_error("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

/// The argument vector for exec: `path` as the program name, then `args`.
/// The pointers borrow from the strings, which must outlive the vector.
std::vector<char*> exec_argv(const std::string& path, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Error start_error(const std::string& path, int err) { return Error("fork/exec " + path + ": " + errno_text(err)); }

std::string signal_name(int sig) {
  const char* text = ::strsignal(sig);
  return lower_first_letter(text ? text : "signal " + std::to_string(sig));
}

[[nodiscard]] std::optional<Error> status_error(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signal_name(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return Error(std::move(text));
  }
  return Error("exit status unknown");
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// True once the child has ended; it stays a zombie (its pid and process
/// group id stay reserved) until reap().
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

/// Readable once the child has ended; invalid when the kernel has no pidfd.
UniqueFd exit_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

/// A pipe that the context's cancel callback writes to, so that poll() wakes.
/// Shared with the callback, which may still be running on another thread
/// when the run is over.
struct Wakeup {
  Pipe pipe;
  void signal() const {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(pipe.write.get(), &byte, 1);
  }
};

/// Reads what is available from the non-blocking `fd` into `out`; false at
/// end of file or on a read error.
bool read_available(int fd, KeptOutput& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.add(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Without a pidfd nothing wakes poll() when the child ends, so it looks this often.
constexpr int kExitCheckMs = 50;

int poll_timeout(const Context& ctx) {
  const auto deadline = ctx.deadline();
  if (!deadline) return -1;
  return wait_milliseconds(*deadline - std::chrono::steady_clock::now(), INT_MAX);
}

// A set-up object of posix_spawn, initialised in place; status() is the
// error of its initialisation (0 when it worked), after which no other call
// is allowed.
template <class T, auto Init, auto Destroy>
class SpawnObject {
 public:
  SpawnObject() : status_(Init(&object_)) {}
  ~SpawnObject() {
    if (status_ == 0) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int status() const { return status_; }
  T* get() { return &object_; }

 private:
  int status_;
  T object_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

/// The file actions of a run: stdin from the null device, stdout and stderr
/// as `capture` says. The first failing call's error, or 0.
int set_up_streams(SpawnActions& actions, Capture capture, int output_fd) {
  if (actions.status() != 0) return actions.status();
  int err = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, kNullDevice, O_RDONLY, 0);
  if (err != 0) return err;
  err = capture == Capture::none
            ? ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, kNullDevice, O_WRONLY, 0)
            : ::posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO);
  if (err != 0) return err;
  return capture == Capture::combined
             ? ::posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDERR_FILENO)
             : ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, kNullDevice, O_WRONLY, 0);
}

/// Own process group, so a kill reaches what the child started; default
/// signal handling, whatever this process blocks or ignores. The first
/// failing call's error, or 0.
int set_up_attributes(SpawnAttributes& attributes) {
  if (attributes.status() != 0) return attributes.status();
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  int err = ::posix_spawnattr_setflags(attributes.get(),
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err == 0) err = ::posix_spawnattr_setpgroup(attributes.get(), 0);
  if (err == 0) err = ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  return err;
}

}  // namespace

Completion run(const Context& ctx, const std::string& path, std::span<const std::string> args, Capture capture) {
  if (auto ended = ctx.err()) return {"", std::move(*ended)};

  auto output = make_pipe(0);
  if (!output) return {"", output.error()};
  auto wake_pipe = make_pipe(O_NONBLOCK);
  if (!wake_pipe) return {"", wake_pipe.error()};
  const auto wakeup = std::make_shared<Wakeup>(std::move(*wake_pipe));
  if (::fcntl(output->read.get(), F_SETFL, O_NONBLOCK) != 0) return {"", errno_error("fcntl", errno)};

  SpawnActions actions;
  if (const int err = set_up_streams(actions, capture, output->write.get()); err != 0) {
    return {"", start_error(path, err)};
  }
  SpawnAttributes attributes;
  if (const int err = set_up_attributes(attributes); err != 0) return {"", start_error(path, err)};

  auto argv = exec_argv(path, args);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  output->write.reset();
  if (spawned != 0) return {"", start_error(path, spawned)};

  Completion done;
  KeptOutput kept(done.output);
  const auto registration = ctx.on_cancel([wakeup] { wakeup->signal(); });
  const UniqueFd exit_fd = exit_watch(pid);

  // Until the output is at its end and the child has ended, whichever comes
  // last; the context's end breaks off either wait.
  bool output_open = true;
  bool exited = false;
  bool kill_group = false;
  while (output_open || !exited) {
    if (ctx.done()) {
      kill_group = true;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wakeup->pipe.read.get(), POLLIN, 0};
    if (output_open) fds[count++] = {output->read.get(), POLLIN, 0};
    int timeout = poll_timeout(ctx);
    if (!exited) {
      if (exit_fd) {
        fds[count++] = {exit_fd.get(), POLLIN, 0};
      } else if (timeout < 0 || timeout > kExitCheckMs) {
        timeout = kExitCheckMs;
      }
    }
    if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
      kill_group = true;
      break;
    }
    if (output_open) output_open = read_available(output->read.get(), kept);
    if (!exited) exited = has_exited(pid);
  }

  if (kill_group) ::kill(-pid, SIGKILL);
  const int status = reap(pid);
  // What the group wrote before the kill is still in the pipe.
  if (output_open) read_available(output->read.get(), kept);
  done.error = status_error(status);
  return done;
}

Result<> start_detached(const std::string& path, std::span<const std::string> args) {
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it unwritten.
  auto report = make_pipe(0);
  if (!report) return fail(report.error());
  auto argv = exec_argv(path, args);
  const int report_fd = report->write.get();

  const pid_t middle = ::fork();
  if (middle < 0) return fail(start_error(path, errno));
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    const auto give_up = [report_fd](int err) {
      [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
      ::_exit(127);
    };
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) give_up(errno);
    if (child > 0) ::_exit(0);
    const int null_fd = ::open(kNullDevice, O_RDWR);
    if (null_fd < 0) give_up(errno);
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(null_fd, target) < 0) give_up(errno);
    }
    if (null_fd > 2) ::close(null_fd);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    ::execv(path.c_str(), argv.data());
    give_up(errno);
  }

  report->write.reset();
  reap(middle);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) return fail(start_error(path, err));
  return {};
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

Error lookup_error(std::string_view name, std::string_view reason) {
  return Error("exec: \"" + std::string(name) + "\": " + std::string(reason));
}

}  // namespace

Result<std::string> look_path(std::string_view name, Lookup) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (is_executable_file(file)) return file;
    struct stat info {};
    const int err = ::stat(file.c_str(), &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : EACCES);
    return fail(lookup_error(name, errno_text(err)));
  }
  const std::string path_list = sys::environment_variable("PATH").value_or("");
  const std::string_view list = path_list;
  std::size_t begin = 0;
  while (!list.empty() && begin <= list.size()) {
    const std::size_t end = std::min(list.find(':', begin), list.size());
    const std::string_view entry = list.substr(begin, end - begin);
    begin = end + 1;
    const std::filesystem::path dir = entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry);
    const std::string candidate = (dir / file).lexically_normal().string();
    if (!is_executable_file(candidate)) continue;
    if (!dir.is_absolute()) return fail(lookup_error(name, "cannot run executable found relative to current directory"));
    return candidate;
  }
  return fail(lookup_error(name, "executable file not found in $PATH"));
}

}  // namespace tallowmere::process
