// The stand-ins for docker.exe and tasklist.exe (tests/fakes) copied into a
// scratch folder, answering from files the test writes beside them. Both
// append their arguments to the one calls.log there, so the order of all
// calls shows.
#pragma once

#include <string>

#include "support/temp_dir.hpp"

namespace tallowmere::testing {

class FakePrograms {
 public:
  FakePrograms();

  const std::string& dir() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.path() + "\\" + name; }
  std::string docker() const { return file("docker.exe"); }

  /// Writes the file `name` beside the programs ("version.out", "tasklist.csv", ...).
  void set(const std::string& name, const std::string& content) const;
  /// calls.log: one line per call, each argument as [arg]; "<missing>" before any call.
  std::string calls() const;

 private:
  TempDir dir_;
};

}  // namespace tallowmere::testing
