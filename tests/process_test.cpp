/*
 * Runs real /bin/sh scripts and checks their output, the error text and what became of the
 * processes, then looks programs up through PATH. Scripts report on themselves: they print their
 * pid or write a marker file, and the test afterwards asks waitpid or /proc about those pids.
 * Lookup tests share one scratch tree and set PATH, and in one case the working directory, through
 * guard objects, because both belong to the whole process.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::process::Capture;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::eventually;
using tallowmere::testing::eventually_written;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_executable;
using tallowmere::testing::write_text;
namespace fs = std::filesystem;
namespace process = tallowmere::process;

namespace {

const std::string kShell = "/bin/sh";

// The shell takes the argument after the script as $0, so "sh" fills that place and extra[0]
// becomes $1. Without it the first extra would be missing from "$@".
process::Completion shell(const Context& ctx, const std::string& script, Capture capture = Capture::combined,
                          std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return process::run(ctx, kShell, args, capture);
}

/// True once `pid` is no child of ours left to reap.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

/// True when `pid` no longer runs (gone, or a zombie of some other parent).
bool not_running(pid_t pid) {
  // The file begins with pid, name in parentheses and state letter, for example `4211 (sleep) S`.
  // Reading by words relies on a name without blanks, which holds for the sleep this is used on.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  // A file that cannot be opened or read means the process is gone, perhaps between the open and
  // the read.
  if (!(stat >> pid_field >> comm >> state)) return true;
  // A killed grandchild stays a zombie until its new parent collects it, so Z has to count as
  // ended.
  return state == "Z" || state == "X";
}

}  // namespace

// The arguments are texts a shell would expand, split or run if they were pasted into a command
// line. The brackets printed around them make the empty one visible as [] and show where "a b"
// begins and ends.
TEST(ProcessRun, ArgumentsReachTheChildLiterally) {
  const std::vector<std::string> args{"$(echo hi)", "a b", "*", "; ls", "\"q\" 'r'", "", "`id`|&>x"};
  // `for a` without a list walks over "$@", that is, over the extra arguments from $1 on.
  const auto done = shell(Context::background(), R"(for a; do printf '[%s]' "$a"; done)", Capture::combined, args);
  EXPECT_FALSE(done.error) << done.error->message();
  EXPECT_EQ(done.output, "[$(echo hi)][a b][*][; ls][\"q\" 'r'][][`id`|&>x]");
}

TEST(ProcessRun, CaptureModes) {
  // The script alternates between the two streams, so the combined row matches only if their
  // relative order is kept. Reading stdout to its end before stderr would give out1, out2, err1,
  // err2.
  const std::string script = "echo out1; echo err1 >&2; echo out2; echo err2 >&2";
  const struct {
    const char* description;
    Capture capture;
    std::string expected;
  } cases[] = {
      {"combined keeps arrival order", Capture::combined, "out1\nerr1\nout2\nerr2\n"},
      {"stdout only drops stderr", Capture::stdout_only, "out1\nout2\n"},
      {"none keeps nothing", Capture::none, ""},
  };
  for (const auto& c : cases) {
    const auto done = shell(Context::background(), script, c.capture);
    EXPECT_FALSE(done.error) << c.description;
    EXPECT_EQ(done.output, c.expected) << c.description;
  }
}

TEST(ProcessRun, ChildHasEmptyStdinAndItsOwnProcessGroup) {
  // `cat` copies stdin, so input would show up ahead of the numbers and an open terminal would
  // block here. Field 5 of the stat file is the process group, and $$ inside $( ) is still the pid
  // of the outer shell.
  const auto done = shell(Context::background(), "cat; echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"");
  ASSERT_FALSE(done.error) << done.error->message();
  std::istringstream fields(done.output);
  pid_t pid = 0, group = 0;
  fields >> pid >> group;
  // A process that leads its own group has a group id equal to its pid.
  EXPECT_EQ(pid, group) << done.output;
  EXPECT_NE(group, ::getpgrp());
  // ECHILD from waitpid shows that run() had already collected the child when it returned.
  EXPECT_TRUE(reaped(pid));
}

TEST(ProcessRun, FailuresReadLikeThePlatform) {
  TempDir temp;
  const fs::path dir{temp.path()};
  // The file exists and starts with a valid interpreter line, which leaves the missing execute
  // permission as the reason for the failure.
  write_text((dir / "not-executable").string(), "#!/bin/sh\n");
  const std::string not_executable = (dir / "not-executable").string();
  const struct {
    const char* description;
    std::string path;
    std::vector<std::string> args;
    std::string output;
    std::string error;
  } cases[] = {
      {"exit status", kShell, {"-c", "printf 'oops\\n' >&2; exit 3"}, "oops\n", "exit status 3"},
      {"missing program", "/nonexistent/tool", {}, "", "fork/exec /nonexistent/tool: no such file or directory"},
      {"not executable", not_executable, {}, "", "fork/exec " + not_executable + ": permission denied"},
      {"killed by a signal", kShell, {"-c", "kill -TERM $$"}, "", "signal: terminated"},
  };
  for (const auto& c : cases) {
    const auto done = process::run(Context::background(), c.path, c.args, Capture::combined);
    // The next line dereferences the error, so a row without one must end the test here.
    ASSERT_TRUE(done.error) << c.description;
    EXPECT_EQ(done.error->message(), c.error) << c.description;
    EXPECT_EQ(done.output, c.output) << c.description;
  }
}

TEST(ProcessRun, EndedContextStartsNothing) {
  TempDir temp;
  const fs::path dir{temp.path()};
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  cancel();
  // Had the script run, it would have left the file "ran" behind. Its absence, together with the
  // context's own error text instead of a signal's, shows that no child was started.
  const auto done = shell(ctx, "touch \"$1\"", Capture::combined, {(dir / "ran").string()});
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "context canceled");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ProcessRun, CancelKillsTheWholeGroupAndReaps) {
  TempDir temp;
  const auto marker = fs::path(temp.path()) / "grandchild";
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // shell() blocks this thread, so cancelling needs another one. It waits for the marker, which is
  // written after the background sleep has started, so both processes exist when the cancel comes.
  // The init-capture is there because lambdas before C++20 cannot capture a structured binding.
  std::thread canceller([&, &cancel = cancel] {
    EXPECT_TRUE(eventually_written(marker));
    cancel();
  });
  // The shell prints its own pid to the captured output and puts the pid of the sleep into the
  // marker file. `wait` keeps the shell alive until it is killed.
  const auto done = shell(ctx, "echo $$; sleep 30 & echo $! > \"$1\"; wait", Capture::combined, {marker.string()});
  // The join comes before the assertions: a failed ASSERT returns, and destroying a thread that is
  // still joinable ends the whole test program.
  canceller.join();
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "signal: killed");
  const pid_t child = std::stoi(done.output);
  const pid_t grandchild = std::stoi(read_text(marker.string()));
  // waitpid can answer for the direct child alone; the grandchild was started by the shell, so it
  // is looked up in /proc instead.
  EXPECT_TRUE(reaped(child));
  // A killed process takes a moment to die.
  EXPECT_TRUE(eventually([&] { return not_running(grandchild); }, 5s)) << "grandchild " << grandchild;
}

TEST(ProcessRun, DeadlineEndsAChildThatClosedItsOutput) {
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 100ms);
  // After the exec no process holds the output pipe, so its end arrives at once while the child
  // sleeps on. Waiting without limit for the exit at that point would overrun the 100 ms deadline.
  const auto done = shell(ctx, "echo $$; exec >/dev/null 2>&1; sleep 30");
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "signal: killed");
  EXPECT_TRUE(ctx.deadline_exceeded());
  EXPECT_TRUE(reaped(std::stoi(done.output)));
}

TEST(ProcessRun, KeepsTheFirstMebibyteAndDrainsTheRest) {
  // 3 MiB: the child gets to its end only if the part past the limit is read too.
  const auto done = shell(Context::background(), "head -c 3145728 /dev/zero | tr '\\0' a");
  EXPECT_FALSE(done.error) << done.error->message();
  // A wrong size ends the test before two very long strings are compared and printed.
  ASSERT_EQ(done.output.size(), process::kOutputLimit);
  EXPECT_EQ(done.output, std::string(process::kOutputLimit, 'a'));
}

TEST(ProcessStartDetached, RunsOnNullDevicesInItsOwnSession) {
  TempDir temp;
  const auto report = fs::path(temp.path()) / "report";
  // The report is written under a temporary name and then renamed, so the waiting test sees either
  // no report or a complete one. Fields 6 and 4 of the stat file are the session and the parent
  // pid.
  const std::vector<std::string> args{
      "-c", "echo \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) "
            "$(cut -d' ' -f6 /proc/$$/stat) $(cut -d' ' -f4 /proc/$$/stat)\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
      "sh", report.string()};
  ASSERT_TRUE(process::start_detached(kShell, args));
  ASSERT_TRUE(eventually_written(report));
  std::istringstream fields(read_text(report.string()));
  std::string in, out, err;
  pid_t session = 0, parent = 0;
  fields >> in >> out >> err >> session >> parent;
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  EXPECT_NE(session, ::getsid(0));
  EXPECT_NE(parent, ::getpid()) << "the program is not our child";
}

// The exec fails in a process that is not the caller's child, yet the caller must still get the
// reason.
TEST(ProcessStartDetached, StartFailureIsReported) {
  const auto started = process::start_detached("/nonexistent/Docker Desktop", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "fork/exec /nonexistent/Docker Desktop: no such file or directory");
}

// Scratch tree for lookups. "plain" is data in first and executable in second, and dironly/tool is
// a directory, so a search must pass over both to reach second.
class LookPath : public ::testing::Test {
 protected:
  LookPath() {
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    fs::create_directories(dir / "rel");
    fs::create_directories(dir / "dironly" / "tool");
    write_text((dir / "first" / "plain").string(), "data");
    write_executable(dir / "second" / "plain", "#!/bin/sh\n");
    write_executable(dir / "second" / "tool", "#!/bin/sh\n");
    write_executable(dir / "first" / "tool", "#!/bin/sh\n");
    write_executable(dir / "rel" / "tool", "#!/bin/sh\n");
    // This copy is what an empty or "." entry finds once the working directory is dir.
    write_executable(dir / "tool", "#!/bin/sh\n");
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  TempDir temp;
  // Members are initialised in declaration order, so temp has to stand above dir.
  const fs::path dir{temp.path()};
};

TEST_F(LookPath, SearchesPathAndRefusesTheWorkingDirectory) {
  // Relative entries resolve against this directory: "." leads to dir/tool and "rel" to
  // dir/rel/tool. A hit there ends the search with the refusal, even where first/tool comes later
  // in PATH. A wholly empty PATH, in contrast, has no entries and gives the not-found text.
  CwdGuard cwd(dir);
  const std::string not_found = "exec: \"tool\": executable file not found in $PATH";
  const std::string dot = "exec: \"tool\": cannot run executable found relative to current directory";
  const struct {
    const char* description;
    std::string path;
    std::string name;
    std::string found;  // empty: an error is expected
    std::string error;
  } cases[] = {
      {"first directory wins", at("first") + ":" + at("second"), "tool", at("first/tool"), ""},
      {"trailing slash is cleaned", at("second") + "/", "tool", at("second/tool"), ""},
      {"non-executable file is skipped", at("first") + ":" + at("second"), "plain", at("second/plain"), ""},
      {"directory is skipped", at("dironly") + ":" + at("second"), "tool", at("second/tool"), ""},
      {"empty PATH", "", "tool", "", not_found},
      {"no match", at("dironly"), "tool", "", not_found},
      {"empty entry means the working directory", at("dironly") + "::" + at("first"), "tool", "", dot},
      {"leading colon", ":" + at("first"), "tool", "", dot},
      {"dot entry", "." + std::string(":") + at("first"), "tool", "", dot},
      {"relative entry", "rel:" + at("first"), "tool", "", dot},
  };
  for (const auto& c : cases) {
    EnvGuard path("PATH", c.path);
    const auto found = process::look_path(c.name);
    if (c.found.empty()) {
      // *found is evaluated only when the assertion fails, which is when there is a value to
      // print.
      ASSERT_FALSE(found) << c.description << ": " << *found;
      EXPECT_EQ(found.error().message(), c.error) << c.description;
    } else {
      ASSERT_TRUE(found) << c.description << ": " << found.error().message();
      EXPECT_EQ(*found, c.found) << c.description;
    }
  }
}

TEST_F(LookPath, UnsetPathFindsNothing) {
  // nullopt stands for an unset variable as opposed to an empty one. "sh" is a name that a
  // built-in default search list would be likely to find.
  EnvGuard path("PATH", std::nullopt);
  const auto found = process::look_path("sh");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "exec: \"sh\": executable file not found in $PATH");
}

// A slash in the name bypasses PATH, which is empty here, so a hit can come from the path itself
// alone. The execute permission is still checked, hence the refusal of first/plain.
TEST_F(LookPath, NameWithSlashIsCheckedAsGiven) {
  EnvGuard path("PATH", "");
  EXPECT_EQ(process::look_path(at("first/tool")).value_or("miss"), at("first/tool"));
  EXPECT_FALSE(process::look_path(at("first/plain")));
}
