#include "support/fake_docker.hpp"

#include <filesystem>
#include <sstream>

namespace tallowmere::testing {

namespace fs = std::filesystem;

FakeDocker::FakeDocker() {
  fs::copy_file(fs::path(TALLOWMERE_TEST_DATA) / "probe" / "fake-docker", dir_ / "docker");
  fs::permissions(dir_ / "docker", fs::perms::owner_all);
}

void FakeDocker::answer(const std::string& name, const std::string& out, int status, const std::string& err) const {
  write_file(dir_ / (name + ".out"), out);
  write_file(dir_ / (name + ".err"), err);
  write_file(dir_ / (name + ".status"), std::to_string(status));
}

void FakeDocker::delay(const std::string& name, const std::string& seconds) const {
  write_file(dir_ / (name + ".delay"), seconds);
}

void FakeDocker::hook(const std::string& name, const std::string& script) const {
  write_file(dir_ / (name + ".sh"), script);
}

std::vector<std::string> FakeDocker::calls() const {
  std::istringstream log(read_file(dir_ / "calls.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace tallowmere::testing
