// Scratch space for tests that touch the file system, PATH or the working
// directory; everything is put back when the guard goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowmere::testing {

/// A fresh directory under the system's temporary folder, removed with all
/// its contents when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path` and gives it `mode`.
void write_file(const std::filesystem::path& path, const std::string& content,
                std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
std::string read_file(const std::filesystem::path& path);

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
