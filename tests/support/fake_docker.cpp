/*
 * Sets up a fake docker program and steers it through files in its own folder, named after an
 * invocation's first argument. The test writes those files before the call they are meant for,
 * then reads the log to see which calls were made.
 */
#include "support/fake_docker.hpp"

#include <filesystem>
#include <sstream>


namespace tallowmere::testing {

namespace fs = std::filesystem;

FakeDocker::FakeDocker() {
  fs::copy_file(fs::path(TALLOWMERE_TEST_DATA) / "probe" / "fake-docker", path());
  // This replaces the copied mode with 0700, so the file can be run.
  fs::permissions(path(), fs::perms::owner_all);
}

void FakeDocker::answer(const std::string& name, const std::string& out, int status, const std::string& err) const {
  // All three files are written each time, so no part of an earlier answer lingers.
  write_text(dir_.file(name + ".out"), out);
  write_text(dir_.file(name + ".err"), err);
  write_text(dir_.file(name + ".status"), std::to_string(status));
}

void FakeDocker::delay(const std::string& name, const std::string& seconds) const {
  write_text(dir_.file(name + ".delay"), seconds);
}

void FakeDocker::hook(const std::string& name, const std::string& script) const {
  write_text(dir_.file(name + ".sh"), script);
}

std::vector<std::string> FakeDocker::calls() const {
  const fs::path log_path = dir_.file("calls.log");
  // No log yet means no calls, not an error.
  if (!fs::exists(log_path)) return {};
  std::istringstream log(read_text(log_path.string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace tallowmere::testing
