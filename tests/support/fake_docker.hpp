// A fake docker program in a scratch folder, answering from files that the
// test writes (see tests/data/probe/fake-docker).
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tallowmere::testing {

class FakeDocker {
 public:
  FakeDocker();

  /// Full path of the fake tool, named "docker".
  std::string path() const { return dir_.file("docker"); }
  const std::string& dir() const { return dir_.path(); }

  /// How the invocation whose first argument is `name` answers.
  void answer(const std::string& name, const std::string& out, int status = 0, const std::string& err = "") const;
  void delay(const std::string& name, const std::string& seconds) const;
  /// Shell text sourced at the start of that invocation.
  void hook(const std::string& name, const std::string& script) const;

  /// One line per invocation so far, each argument as [arg].
  std::vector<std::string> calls() const;

 private:
  TempDir dir_;
};

}  // namespace tallowmere::testing
