// The stand-ins for docker.exe and tasklist.exe (tests/fakes) copied into a
// scratch folder, answering from files the test writes beside them. Both
// append their arguments to the one calls.log there, so the order of all
// calls shows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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
  /// The process ids in NAME.pids, which a hanging fake writes ("version",
  /// "tasklist"): its own, then its child's.
  std::vector<DWORD> pids(const std::string& name) const;

 private:
  TempDir dir_;
};

/// True once the process `pid` has ended (or is gone), within a generous bound.
bool process_ends(DWORD pid);

}  // namespace tallowmere::testing
