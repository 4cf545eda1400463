/*
 * Measures the process through mallinfo2 and /proc; a figure that cannot be read stays 0.
 */
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/usage.hpp"

namespace tallowmere::testing {

Usage current_usage() {
  Usage usage;
  usage.heap_in_use = mallinfo2().uordblks;
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident_pages = 0;
  // statm counts pages: 300 resident pages of 4096 bytes are 1228800 bytes.
  if (statm >> size >> resident_pages) usage.resident = resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::error_code ignored;
  // The open statm stream and the listing's own descriptor are counted too.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++usage.open_fds;
  }
  return usage;
}

}  // namespace tallowmere::testing
