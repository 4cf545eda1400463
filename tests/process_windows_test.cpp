/*
 * Checks how child processes are started, captured, stopped and looked up on Windows, mostly by
 * running a fake docker.exe. A test first stores settings keyed by the child's first argument,
 * such as version.out, then runs the program and reads back its output, its call log and the
 * process ids it wrote. Tests that stop a child midway use a second thread or a deadline, because
 * run blocks until the child has ended. The lookup tests start nothing: they build a small folder
 * tree, set PATH and PATHEXT for each row and compare the path or the error text.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <thread>

#include "base/child_windows.hpp"
#include "base/handle_windows.hpp"
#include "support/eventually.hpp"
#include "support/fake_programs_windows.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tallowmere::Context;
using tallowmere::ignore_error;
using tallowmere::to_wide;
using tallowmere::UniqueHandle;
using tallowmere::win32_text;
using tallowmere::process::Capture;
using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::eventually_written;
using tallowmere::testing::FakePrograms;
using tallowmere::testing::process_ends;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;
namespace process = tallowmere::process;

namespace {

// Hands the fake's own path straight to run, so neither PATH nor look_path plays a part in these
// tests. What the child does is chosen by the first entry of args.
process::Completion run_docker(const FakePrograms& fake, const Context& ctx, std::vector<std::string> args,
                               Capture capture = Capture::combined) {
  return process::run(ctx, fake.docker(), args, capture);
}

}  // namespace

TEST(ProcessRunWindows, ArgumentsReachTheChildLiterally) {
  // Each row is quoted by our rules and read back by the child's own
  // parser; the pitfalls are backslashes before quotes and at the end.
  const std::vector<std::string> args{
      "version",
      "a b",
      "",
      "\"",
      "say \"hi\"",
      R"(trailing\)",
      R"(trailing two\\)",
      R"(space and trailing \)",
      R"(back\"quote)",
      R"(\\server\share\)",
      R"(C:\Program Files\x)",
      "tab\there",
      "{{.Names}}|{{.State}}",
      "%PATH% ^& | < > !x!",
      "中文 参数",
      "curl -s --max-time 5 http://127.0.0.1:11626/info",
  };
  FakePrograms tool;
  const auto done = run_docker(tool, Context::background(), args);
  // The message is evaluated when the assertion has failed, which is when error holds a value, so
  // the dereference after << does not touch an empty optional.
  ASSERT_FALSE(done.error) << done.error->message();
  std::string expected;
  // The log puts each argument in brackets, so a wrong split or a lost argument shows: "a b" must
  // come back as [a b], not [a][b], and the empty argument as [].
  for (const auto& arg : args) expected += "[" + arg + "]";
  EXPECT_EQ(tool.calls(), expected + "\n");
}

TEST(ProcessRunWindows, CaptureModes) {
  FakePrograms tool;
  tool.set("version.out", "out\n");
  tool.set("version.err", "err\n");
  // The child writes the same two lines for every row, so a difference in the output comes from
  // the capture mode alone. Dropping a stream must not turn into an error either.
  const struct {
    const char* description;
    Capture capture;
    std::string expected;
  } cases[] = {
      {"combined keeps both in arrival order", Capture::combined, "out\nerr\n"},
      {"stdout only drops stderr", Capture::stdout_only, "out\n"},
      {"none keeps nothing", Capture::none, ""},
  };
  for (const auto& c : cases) {
    const auto done = run_docker(tool, Context::background(), {"version"}, c.capture);
    EXPECT_FALSE(done.error) << c.description;
    EXPECT_EQ(done.output, c.expected) << c.description;
  }
}

TEST(ProcessRunWindows, StandardInputIsTheNullDevice) {
  FakePrograms tool;
  // Asks the fake to report on its standard input. The null device gives end of file at once, so
  // the report expected below is 0.
  tool.set("version.stdin", "");
  // Bounded, so an inherited console or pipe shows as a failure, not a hang.
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 60s);
  const auto done = run_docker(tool, ctx, {"version"});
  ASSERT_FALSE(done.error) << done.error->message();
  EXPECT_EQ(done.output, "stdin:0\n");
}

TEST(ProcessRunWindows, FailuresReadLikeThePlatform) {
  FakePrograms tool;
  tool.set("version.err", "oops\n");
  tool.set("version.status", "3");
  // Wine keeps only the low 8 bits of an exit code, so 255 is the largest
  // status that can be shown here.
  tool.set("ps.status", "255");
  // A new temporary folder holds no missing.exe, so this start fails in CreateProcess, before
  // there is a child with an exit status.
  TempDir temp;
  const std::string missing = temp.path() + "\\missing.exe";
  const struct {
    const char* description;
    std::string path;
    std::vector<std::string> args;
    std::string output;
    std::string error;
  } cases[] = {
      {"exit status", tool.docker(), {"version"}, "oops\n", "exit status 3"},
      {"large exit status", tool.docker(), {"ps"}, "", "exit status 255"},
      {"missing program", missing, {}, "", "fork/exec " + missing + ": " + win32_text(ERROR_FILE_NOT_FOUND)},
  };
  // What the child wrote before it failed must survive next to the error: status 3 still comes
  // with "oops\n". The path varies by row, hence the direct call to run.
  for (const auto& c : cases) {
    const auto done = process::run(Context::background(), c.path, c.args, Capture::combined);
    ASSERT_TRUE(done.error) << c.description;
    EXPECT_EQ(done.error->message(), c.error) << c.description;
    EXPECT_EQ(done.output, c.output) << c.description;
  }
}

TEST(ProcessRunWindows, EndedContextStartsNothing) {
  FakePrograms tool;
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // Cancelled before run is called, so the error is "context canceled". A child that had already
  // begun would give "signal: killed", as the next test shows.
  cancel();
  const auto done = run_docker(tool, ctx, {"version"});
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "context canceled");
  // The fake logs its calls, so a log that does not exist proves that no child got as far as
  // running.
  EXPECT_EQ(tool.calls(), "<missing>");
}

TEST(ProcessRunWindows, CancelKillsTheChildAndWhatItStarted) {
  FakePrograms tool;
  tool.set("version.hang", "");
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // Waits for the pids file, so that the cancel meets a running child and not a start still under
  // way. A failed EXPECT does not return, so cancel is called in either case and run can end. The
  // init-capture names cancel because C++17 does not let [&] capture a structured binding.
  std::thread canceller([&, &cancel = cancel] {
    EXPECT_TRUE(eventually_written(tool.file("version.pids")));
    cancel();
  });
  const auto done = run_docker(tool, ctx, {"version"});
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the whole program.
  canceller.join();
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "signal: killed");
  const auto pids = tool.pids("version");
  // The file lists two processes, the fake and the child it started, with 0 as the second id if
  // that start failed. Both must end, since killing the direct child alone would leave the other
  // running.
  ASSERT_EQ(pids.size(), 2u) << read_text(tool.file("version.pids"));
  EXPECT_NE(pids[1], 0u) << "the fake could not start its child";
  for (const DWORD pid : pids) EXPECT_TRUE(process_ends(pid)) << "process " << pid << " still runs";
}

TEST(ProcessRunWindows, DeadlineKillsAChildThatHoldsItsOutputOpen) {
  FakePrograms tool;
  tool.set("version.out", "begun\n");
  // The delay has to outlast the 500 ms limit. The child writes its line and then keeps its output
  // open, so run cannot wait for end of file before it looks at the deadline.
  tool.set("version.delay", "600");
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 500ms);
  const auto done = run_docker(tool, ctx, {"version"});
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->message(), "signal: killed");
  // A cancel and a deadline both read "signal: killed", so the context is asked which of the two
  // it was.
  EXPECT_TRUE(ctx.deadline_exceeded());
}

TEST(ProcessRunWindows, OutputKeepsTheFirstMebibyteAndDrainsTheRest) {
  FakePrograms tool;
  tool.set("version.out", "head\n");
  // More than three times what is kept, so the child is still writing long after the buffer is
  // full and reading must go on past that point.
  tool.set("version.flood", std::to_string(3 * process::kOutputLimit + 7));
  // A child blocked on a full pipe would be killed at this limit instead of
  // ending with status 0.
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 120s);
  const auto done = run_docker(tool, ctx, {"version"});
  EXPECT_FALSE(done.error) << done.error->message();
  ASSERT_EQ(done.output.size(), process::kOutputLimit);
  // "head\n" takes indexes 0 to 4, so the flood starts at index 5. Together with the search from
  // there, this shows that the first bytes are kept, not the last, and that nothing else is mixed
  // in.
  EXPECT_EQ(done.output.substr(0, 6), "head\nx");
  EXPECT_EQ(done.output.find_first_not_of('x', 5), std::string::npos);
}

TEST(ProcessRunWindows, ChildInheritsNoOtherHandleOfOurs) {
  // An inheritable pipe of ours stands for another run's output pipe being
  // set up at the same moment: if the child took a copy of its write end,
  // closing ours would not break the pipe while the child lives.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  const UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);

  FakePrograms tool;
  tool.set("version.hang", "");
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  // The child has to be alive while the pipe is examined, and run blocks until it ends, so the run
  // gets a thread of its own.
  std::thread run([&, &ctx = ctx] {
    ignore_error(run_docker(tool, ctx, {"version"}), "only the pipe handle it may leak matters here");
  });
  const bool started = eventually_written(tool.file("version.pids"));
  // Closed after the child has started, so a copy it inherited would already exist. From here our
  // side holds no write end.
  writer.reset();
  DWORD available = 0;
  // With no write end left, the peek fails with ERROR_BROKEN_PIPE. If a copy were open in the
  // child, it would succeed and report 0 bytes available.
  const bool peeked = ::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr);
  // Read at once, because cancel and join below make system calls of their own that may replace
  // the thread's last error. The checks wait until after the join, so a failure cannot leave a
  // running thread behind.
  const DWORD err = ::GetLastError();
  cancel();
  run.join();
  ASSERT_TRUE(started);
  EXPECT_FALSE(peeked) << "the pipe is still open: the child inherited its write end";
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(ProcessStartDetachedWindows, StartsWithoutWaiting) {
  FakePrograms tool;
  ASSERT_TRUE(process::start_detached(tool.docker(), std::vector<std::string>{"desktop", "start"}));
  // The start returns without waiting for the child, so the log may not exist yet and has to be
  // polled for.
  ASSERT_TRUE(eventually_written(tool.file("calls.log")));
  EXPECT_EQ(tool.calls(), "[desktop][start]\n");
}

// Docker Desktop that start_docker started lives on when whoever started
// the agent closes the agent's job (a terminal, a service host, a launcher
// that ends). A job that refuses breakaway keeps it, and then ends it too:
// the start still succeeds.
TEST(ProcessStartDetachedWindows, DockerDesktopOutlivesTheAgentsJob) {
  const FakePrograms tools;
  // The fake docker.exe stands in for Docker Desktop, started without
  // arguments ("none"): it starts a helper of its own and runs on, as it does.
  tools.set("none.hang", "");
  const std::string agent = tools.file("agent.exe");
  ASSERT_TRUE(::CopyFileW(to_wide(TALLOWMERE_FAKE_START_DOCKER).c_str(), to_wide(agent).c_str(), FALSE))
      << win32_text(::GetLastError());
  const struct {
    const char* description;
    DWORD job_limits;
    bool outlives;
  } cases[] = {
      {"a job that allows breaking away", JOB_OBJECT_LIMIT_BREAKAWAY_OK, true},
      {"a job that refuses it", 0, false},
  };
  for (const auto& c : cases) {
    // The rows share one folder. A pids file left from the row before would satisfy the wait below
    // at once and give the ids of processes that have already ended.
    std::filesystem::remove(tools.file("none.pids"));
    auto job = process::make_job(c.job_limits);
    ASSERT_TRUE(job) << win32_text(job.error());
    auto null = process::open_null();
    ASSERT_TRUE(null) << win32_text(null.error());
    // The agent waits for the engine far longer than the test runs.
    const std::vector<std::string> args{tools.docker(), "3600"};
    auto started = process::start_in_job(agent, args, {null->get(), null->get(), null->get()}, job->get());
    // Wine now and then loses a new process before it has begun, and
    // CreateProcess then says "Internal error"; Windows does not. Such a
    // start is tried again, a few times.
    const std::string lost = process::start_error(agent, ERROR_INTERNAL_ERROR).message();
    // Only the "Internal error" text leads to another try, so a real failure reaches the ASSERT at
    // once. With the start above, that makes four attempts at most.
    for (int retry = 0; retry < 3 && !started && started.error().message() == lost; ++retry) {
      started = process::start_in_job(agent, args, {null->get(), null->get(), null->get()}, job->get());
    }
    ASSERT_TRUE(started) << started.error().message();
    const UniqueHandle agent_process = std::move(*started);
    ASSERT_TRUE(eventually_written(tools.file("none.pids"))) << c.description << ": Docker Desktop did not start";
    const auto pids = tools.pids("none");
    ASSERT_EQ(pids.size(), 2u) << c.description;
    // Opened while the processes still run: an open handle keeps referring to the same process
    // after it ends, whereas a bare id could by then belong to another one.
    std::vector<UniqueHandle> desktop;
    for (const DWORD pid : pids) desktop.emplace_back(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));

    // Closing our job handle plays the part of the starter going away. The agent would otherwise
    // wait for the engine, so its end within 30 seconds comes from this close.
    job->reset();
    EXPECT_EQ(::WaitForSingleObject(agent_process.get(), 30000), WAIT_OBJECT_0) << c.description;
    for (const UniqueHandle& process : desktop) {
      ASSERT_TRUE(process) << c.description;
      if (c.outlives) {
        // Bounded: a process the job's close ends is gone well within this.
        EXPECT_EQ(::WaitForSingleObject(process.get(), 2000), static_cast<DWORD>(WAIT_TIMEOUT))
            << c.description << ": Docker Desktop ended with the agent's job";
        ::TerminateProcess(process.get(), 1);
      }
      // Holds for both rows: a process that outlived the job has just been terminated by the test,
      // and one kept in the job must have ended with it. Either way none is left for the next row.
      EXPECT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0) << c.description;
    }
  }
}

TEST(ProcessStartDetachedWindows, StartFailureIsReported) {
  TempDir temp;
  const std::string missing = temp.path() + "\\Docker Desktop.exe";
  const auto started = process::start_detached(missing, {});
  ASSERT_FALSE(started);
  // The error comes back to the caller even though nobody waits for the child, in the same wording
  // as from run. The path stands in it unquoted, space included.
  EXPECT_EQ(started.error().message(), "fork/exec " + missing + ": " + win32_text(ERROR_FILE_NOT_FOUND));
}

namespace {

// Gives each lookup test a fresh tree in which tool.exe exists in several folders, as a script in
// one, and as a folder in another.
class LookPathWindows : public ::testing::Test {
 protected:
  LookPathWindows() {
    // Parents come before their children, because CreateDirectoryW makes just the last part of a
    // path. The tool.exe under dironly is a folder on purpose, to catch a lookup that checks the
    // name alone.
    for (const char* folder : {"first", "second", "rel", "dironly", "dironly\\tool.exe", "工具"}) {
      ::CreateDirectoryW(to_wide(at(folder)).c_str(), nullptr);
    }
    // The files stay empty, which is enough because the lookup tests never run what they find.
    // Each handle closes at the end of its round.
    for (const char* file : {"first\\tool.exe", "second\\tool.exe", "second\\tool.bat", "second\\only.cmd",
                             "first\\notes.txt", "rel\\tool.exe", "tool.exe", "工具\\tool.exe"}) {
      // Through the W call: a narrow path would go through the ANSI code page.
      const UniqueHandle created(
          ::CreateFileW(to_wide(at(file)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
  }
  std::string at(const std::string& name) const { return dir + "\\" + name; }

  TempDir temp;
  // Must stay below temp: members are initialised in the order of declaration, and the constructor
  // body already uses dir through at().
  const std::string dir = temp.path();
};

}  // namespace

TEST_F(LookPathWindows, SearchesPathWithPathextAndRefusesTheWorkingDirectory) {
  // The working directory holds a tool.exe itself and another in rel, so the rows that expect the
  // dot error do have a file to find. They fail because it is refused, not because it is absent.
  CwdGuard cwd(dir);
  const std::string not_found = "exec: \"NAME\": executable file not found in $PATH";
  const std::string dot = "exec: \"NAME\": cannot run executable found relative to current directory";
  // In the dot rows a later entry, first, also has tool.exe, yet an error is expected: a match
  // relative to the working directory ends the search. The rooted row cuts the drive off dir, so
  // C:\x would become \x.
  const struct {
    const char* description;
    std::string path;
    std::optional<std::string> pathext;
    std::string name;
    std::string found;  // empty: an error is expected
    std::string error;
  } cases[] = {
      {"first directory wins", at("first") + ";" + at("second"), ".COM;.EXE", "tool", at("first\\tool.exe"), ""},
      {"extension in PATHEXT is taken as given", at("second"), ".COM;.EXE;.BAT", "tool.exe", at("second\\tool.exe"), ""},
      {"PATHEXT order decides", at("second"), ".BAT;.EXE", "tool", at("second\\tool.bat"), ""},
      {"letter case of PATHEXT does not matter", at("second"), ".bat;.exe", "tool", at("second\\tool.bat"), ""},
      {"extension outside PATHEXT gets one appended", at("first"), ".EXE", "notes.txt", "", not_found},
      {"unset PATHEXT uses the system's list", at("second"), std::nullopt, "only", at("second\\only.cmd"), ""},
      {"folder named like the program is skipped", at("dironly") + ";" + at("second"), ".EXE", "tool",
       at("second\\tool.exe"), ""},
      {"trailing separator", at("second") + "\\", ".EXE", "tool", at("second\\tool.exe"), ""},
      {"quoted entry", "\"" + at("second") + "\"", ".EXE", "tool", at("second\\tool.exe"), ""},
      {"Chinese folder", at("工具"), ".EXE", "tool", at("工具\\tool.exe"), ""},
      {"empty PATH", "", ".EXE", "tool", "", not_found},
      {"no match", at("dironly"), ".EXE", "tool", "", not_found},
      {"empty entry means the working directory", at("dironly") + ";;" + at("first"), ".EXE", "tool", "", dot},
      {"dot entry", ".;" + at("first"), ".EXE", "tool", "", dot},
      {"relative entry", "rel;" + at("first"), ".EXE", "tool", "", dot},
      {"rooted entry without a drive depends on the working drive", dir.substr(2) + "\\rel;" + at("first"), ".EXE",
       "tool", "", dot},
  };
  for (const auto& c : cases) {
    EnvGuard path("PATH", c.path);
    // A row with nullopt runs with PATHEXT unset, which is not the same as an empty value. Both
    // guards live for one round, so no row sees the settings of another.
    EnvGuard pathext("PATHEXT", c.pathext);
    const auto found = process::look_path(c.name);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.description << ": " << *found;
      std::string expected = c.error;
      // The templates carry NAME as a placeholder of 4 letters, so "notes.txt" in its place gives
      // exec: "notes.txt": followed by the reason.
      expected.replace(expected.find("NAME"), 4, c.name);
      EXPECT_EQ(found.error().message(), expected) << c.description;
    } else {
      ASSERT_TRUE(found) << c.description << ": " << found.error().message();
      EXPECT_EQ(*found, c.found) << c.description;
    }
  }
}

// cmd.exe runs a .bat or .cmd, and reads a "|" in its arguments as a pipe:
// a lookup for programs passes over scripts whatever PATHEXT says.
TEST_F(LookPathWindows, ProgramsOnlyPassOverScripts) {
  const std::string not_found = "exec: \"NAME\": executable file not found in $PATH";
  const struct {
    const char* description;
    std::optional<std::string> pathext;
    std::string name;
    std::string found;  // empty: not found
  } cases[] = {
      {"a script first in PATHEXT", ".BAT;.CMD;.EXE", "tool", at("second\\tool.exe")},
      {"only a script there", ".COM;.EXE;.BAT;.CMD", "only", ""},
      {"only a script there, PATHEXT unset", std::nullopt, "only", ""},
      {"PATHEXT without programs", ".BAT;.CMD", "tool", ""},
      {"a script named with its extension", ".BAT;.EXE", "tool.bat", ""},
      {"a program named with its extension", ".BAT;.EXE", "tool.exe", at("second\\tool.exe")},
      {"a path given", ".BAT;.EXE", at("second\\tool"), at("second\\tool.exe")},
      {"a script's path given", ".BAT;.EXE", at("second\\only.cmd"), ""},
  };
  for (const auto& c : cases) {
    EnvGuard path("PATH", at("second"));
    EnvGuard pathext("PATHEXT", c.pathext);
    // The folder second holds tool.bat and tool.exe. With .BAT;.CMD;.EXE a plain lookup stops at
    // tool.bat, while this one must go on to tool.exe. For only, which exists as a .cmd alone,
    // nothing remains.
    const auto found = process::look_path(c.name, process::Lookup::programs);
    if (c.found.empty()) {
      EXPECT_FALSE(found) << c.description << ": " << *found;
    } else {
      ASSERT_TRUE(found) << c.description << ": " << found.error().message();
      EXPECT_EQ(*found, c.found) << c.description;
    }
  }
  // The same PATH without the narrowing finds the scripts.
  EnvGuard path("PATH", at("second"));
  EnvGuard pathext("PATHEXT", ".BAT;.CMD;.EXE");
  // Shows that the misses above come from the narrowing and not from absent files. An error
  // becomes "miss", which equals no path here, so a failed lookup reads as a mismatch.
  EXPECT_EQ(process::look_path("tool").value_or("miss"), at("second\\tool.bat"));
  EXPECT_EQ(process::look_path("only").value_or("miss"), at("second\\only.cmd"));
}

TEST_F(LookPathWindows, NameWithSeparatorOrDriveIsCheckedAsGiven) {
  // With PATH empty, a hit can come only from the path given in the name itself.
  EnvGuard path("PATH", "");
  EnvGuard pathext("PATHEXT", ".EXE");
  EXPECT_EQ(process::look_path(at("first\\tool.exe")).value_or("miss"), at("first\\tool.exe"));
  EXPECT_EQ(process::look_path(at("first\\tool")).value_or("miss"), at("first\\tool.exe"));
  // The forward slash must come back unchanged: the result is the given text plus the extension,
  // not a normalised path.
  EXPECT_EQ(process::look_path(at("first/tool")).value_or("miss"), at("first/tool.exe"));
  // The file exists, but .txt is not in PATHEXT and there is no notes.txt.exe. The next name does
  // end in .exe but belongs to a folder.
  EXPECT_FALSE(process::look_path(at("first\\notes.txt")));
  EXPECT_FALSE(process::look_path(at("dironly\\tool.exe")));
}
