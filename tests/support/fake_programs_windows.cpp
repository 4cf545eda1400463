/*
 * Copies two fake programs into a scratch folder, exchanges plain files with them, and checks that
 * processes they started have ended.
 */
#include "support/fake_programs_windows.hpp"

#include <sstream>
#include <stdexcept>

#include "base/handle_windows.hpp"

namespace tallowmere::testing {

namespace {

void copy_program(const char* from, const std::string& to) {
  // FALSE lets the copy replace an existing file. Failure throws, so a test stops before it runs
  // without its fakes.
  if (!::CopyFileW(to_wide(from).c_str(), to_wide(to).c_str(), FALSE)) {
    throw std::runtime_error(std::string("cannot copy ") + from + ": " + win32_text(::GetLastError()));
  }
}

}  // namespace

FakePrograms::FakePrograms() {
  copy_program(TALLOWMERE_FAKE_DOCKER, docker());
  copy_program(TALLOWMERE_FAKE_TASKLIST, file("tasklist.exe"));
}

void FakePrograms::set(const std::string& name, const std::string& content) const { write_text(file(name), content); }

std::string FakePrograms::calls() const { return read_text(file("calls.log")); }

std::vector<DWORD> FakePrograms::pids(const std::string& name) const {
  std::istringstream text(read_text(file(name + ".pids")));
  std::vector<DWORD> pids;
  // Reading stops at the first text that isn't a number, so a file without ids gives an empty
  // list.
  for (DWORD pid = 0; text >> pid;) pids.push_back(pid);
  return pids;
}

bool process_ends(DWORD pid) {
  // An id that can't be opened counts as ended. While the handle is open the id can't pass to a
  // new process.
  const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return true;
  return ::WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0;
}

}  // namespace tallowmere::testing
