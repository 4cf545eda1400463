/*
 * Tests the docker search under Windows rules: an .exe on PATH wins over the fixed install paths,
 * scripts named docker are passed over, and a fixed path counts only with its drive. Files with
 * dummy content stand in for installed programs, since the search looks for them without running
 * them. The fixture isolates PATH, PATHEXT and the working directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "probe/docker.hpp"
#include "probe/probe.hpp"
#include "support/fake_programs_windows.hpp"
#include "support/scratch.hpp"

using tallowmere::testing::CwdGuard;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::FakePrograms;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;
namespace probe = tallowmere::probe;

namespace {

class DockerSearchWindows : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch.path() + "\\" + name; }

  // Must stay above the guards: at() reads it while path is being initialised. The folder "empty"
  // is never created, so the default PATH finds nothing.
  TempDir scratch;
  CwdGuard cwd{scratch.path()};
  EnvGuard path{"PATH", at("empty")};
  // Script extensions are listed on purpose. Without them an ordinary search would skip docker.cmd
  // and docker.bat by itself, and the script test would prove nothing.
  EnvGuard pathext{"PATHEXT", ".COM;.EXE;.BAT;.CMD"};
};

}  // namespace

TEST_F(DockerSearchWindows, FindsDockerExeOnThePathBeforeTheFixedPaths) {
  const FakePrograms fake;
  write_text(at("installed.exe"), "MZ");
  const std::string fixed[] = {at("installed.exe")};
  EnvGuard on_path("PATH", at("empty") + ";" + fake.dir());
  EXPECT_EQ(probe::findDockerAmong(fixed), fake.docker());
  EXPECT_EQ(probe::New().DockerPath, fake.docker());
}

// The tool's arguments hold "|" ({{.Names}}|{{.State}}): a docker.cmd or
// docker.bat would run through cmd.exe, which takes that for a pipe.
TEST_F(DockerSearchWindows, ScriptsOnThePathAreNotTheDockerTool) {
  std::filesystem::create_directories(at("scripts"));
  write_text(at("scripts\\docker.cmd"), "@echo off\r\n");
  write_text(at("scripts\\docker.bat"), "@echo off\r\n");
  write_text(at("installed.exe"), "MZ");
  EnvGuard on_path("PATH", at("scripts"));
  const std::string fixed[] = {at("installed.exe")};
  EXPECT_EQ(probe::findDockerAmong(fixed), at("installed.exe"));
  EXPECT_EQ(probe::findDockerAmong({}), "");

  const FakePrograms fake;
  // The scripts come first on PATH, so the search must continue into later folders after passing
  // them over, not stop at the first folder that holds something named docker.
  EnvGuard scripts_first("PATH", at("scripts") + ";" + fake.dir());
  EXPECT_EQ(probe::findDockerAmong({}), fake.docker());
}

TEST_F(DockerSearchWindows, FixedPathsAreAbsoluteHere) {
  std::filesystem::create_directories(at("first\\docker.exe"));
  write_text(at("second.exe"), "MZ");
  // Makes the bare name "docker.exe" refer to a real file, so it is turned down for being
  // relative, not for being absent.
  write_text(at("docker.exe"), "MZ");
  // The first is a folder, the last a name in the working directory: only
  // the drive-qualified file qualifies.
  const std::string fixed[] = {at("first\\docker.exe"), at("second.exe"), "docker.exe"};
  EXPECT_EQ(probe::findDockerAmong(fixed), at("second.exe"));
  // substr(2) cuts off the drive letter and colon, which leaves a path that starts at the root of
  // whichever drive is current.
  const std::string relative_only[] = {"docker.exe", scratch.path().substr(2) + "\\docker.exe"};
  EXPECT_EQ(probe::findDockerAmong(relative_only), "")
      << "neither a working-directory name nor a path without its drive is an install location";
}
