// Child processes where the system lets the runner down: a kernel without
// pidfd (emulated with a seccomp filter in a child of the test) and a
// posix_spawn set-up call that fails (interposed below).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/temp_dir.hpp"

namespace {

std::atomic<bool> fail_addopen{false};

}  // namespace

// Stands in for the C library's own, which the product links to through this
// executable: fails on request, otherwise hands on to the real one.
extern "C" int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path,
                                                int oflag, mode_t mode) noexcept {
  if (fail_addopen.load()) return ENOMEM;
  using Real = int (*)(posix_spawn_file_actions_t*, int, const char*, int, mode_t);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "posix_spawn_file_actions_addopen"));
  return real(actions, fd, path, oflag, mode);
}

namespace {

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::process::Capture;
namespace process = tallowmere::process;

// From here on pidfd_open fails as on kernels before 5.3.
void deny_pidfd() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "seccomp unavailable\n");
    std::exit(2);
  }
}

// In a child of the test: a run whose child outlives the 300 ms limit, with
// no pidfd. Exits 0 when the run was killed at its limit.
[[noreturn]] void run_past_limit_without_pidfd(const std::string& script, Capture capture) {
  deny_pidfd();
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 300ms);
  const std::vector<std::string> args{"-c", script};
  const auto done = process::run(ctx, "/bin/sh", args, capture);
  const std::string error = done.error ? done.error->message() : "none";
  std::fprintf(stderr, "run ended with: %s\n", error.c_str());
  std::exit(error == "signal: killed" ? 0 : 1);
}

TEST(ProcessRunDeathTest, LimitHoldsWithoutPidfd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* script;
    Capture capture;
  } cases[] = {
      {"nothing captured", "exec sleep 20", Capture::none},
      {"output closed early", "exec >/dev/null 2>&1; exec sleep 20", Capture::combined},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_past_limit_without_pidfd(c.script, c.capture), ::testing::ExitedWithCode(0),
                "run ended with: signal: killed")
        << c.what;
  }
}

TEST(ProcessRun, FailedSpawnSetUpStartsNothing) {
  tallowmere::testing::TempDir dir;
  const std::string marker = dir.file("ran");
  fail_addopen.store(true);
  const std::vector<std::string> args{"-c", "touch \"$0\"", marker};
  const auto done = process::run(Context::background(), "/bin/sh", args, Capture::combined);
  fail_addopen.store(false);
  ASSERT_TRUE(done.error.has_value());
  EXPECT_EQ(done.error->message(), "fork/exec /bin/sh: cannot allocate memory");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ran half set up";
}

}  // namespace
