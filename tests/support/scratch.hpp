// Process-wide state that tests change for a while: environment variables,
// the working directory, and programs written for a test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowmere::testing {

/// Writes `content` to `path` as a program only its owner may run.
void write_executable(const std::filesystem::path& path, const std::string& content);

/// Sets an environment variable (or removes it for nullopt) for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

/// Sets TZ for the guard's lifetime: the local time zone on POSIX. On
/// Windows the local time zone is the system's (under Wine, the one the
/// Unix TZ names when the program starts); this sets only the C runtime's
/// zone, which the programs do not read.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone);
  ~ZoneGuard();
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<EnvGuard> tz_;
};

/// Changes the working directory for the guard's lifetime.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace tallowmere::testing
