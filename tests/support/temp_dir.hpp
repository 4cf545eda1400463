// A fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <string>

namespace tallowmere::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes `content` to `path`, replacing it; returns false on failure.
bool write_text(const std::string& path, const std::string& content);
/// The whole file, or "<missing>" when it cannot be read.
std::string read_text(const std::string& path);

}  // namespace tallowmere::testing
