/*
 * Makes randomly named temporary folders that go away with their owner, and reads and writes whole
 * files as bytes.
 */
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tallowmere::testing {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "tallowmere-test-" << std::hex << std::random_device{}();
    const auto candidate = base / name.str();
    // False means the folder already exists, so a name clash draws another number and never shares
    // a folder. Other errors throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool write_text(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  return static_cast<bool>(f);
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  // An empty file sets the fail bit of `s`, but str() still returns the empty text.
  s << f.rdbuf();
  return s.str();
}

}  // namespace tallowmere::testing
