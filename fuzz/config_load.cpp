// LoadConfig on arbitrary file bytes; what loads must encode as the file
// form and load again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "agent/config.hpp"
#include "base/json.hpp"
#include "check.hpp"

using namespace tallowmere;

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("config_load_fuzz." + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    return (dir / "agent.json").string();
  }();
  return path;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  write_file(path, data, size);
  const auto loaded = agent::LoadConfig(path);
  if (!loaded) return 0;

  // The bytes a save writes, without its flushes to disk, which would
  // slow the fuzzer down a hundredfold.
  const std::string encoded = agent::encodeConfig(*loaded);
  FUZZ_CHECK(json::valid(encoded));
  write_file(path, reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  const auto again = agent::LoadConfig(path);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *loaded);
  return 0;
}
