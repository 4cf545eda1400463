/*
 * Writes programs for tests and switches the time zone and working directory, putting each back in
 * a destructor.
 */
#include "support/scratch.hpp"

#include <time.h>

#include <stdexcept>

#include "support/temp_dir.hpp"

namespace tallowmere::testing {

namespace fs = std::filesystem;

void write_executable(const fs::path& path, const std::string& content) {
  if (!write_text(path.string(), content)) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, fs::perms::owner_all);
}

ZoneGuard::ZoneGuard(const char* zone) {
  tz_.emplace("TZ", zone);
  ::tzset();
}

ZoneGuard::~ZoneGuard() {
  // TZ goes back first, since tzset reads the variable as it stands at the call.
  tz_.reset();
  ::tzset();
}

CwdGuard::CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }

CwdGuard::~CwdGuard() {
  // The error code keeps a folder that is gone from throwing out of the destructor.
  std::error_code ignored;
  fs::current_path(saved_, ignored);
}

}  // namespace tallowmere::testing
