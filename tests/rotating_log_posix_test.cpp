#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "launcher/rotating_log.hpp"
#include "support/temp_dir.hpp"

namespace {

using tallowmere::launcher::RotatingLog;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;

// Files of this process may not grow past `bytes` while it lives; a write
// past that fails part way, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  bool ok() const { return ok_; }

 private:
  void (*old_signal_)(int);
  rlimit old_{};
  bool ok_ = false;
};

// The write that fails part way leaves the start of its lines in the file:
// the lines are written again whole, that piece ended on a line of its own.
TEST(RotatingLogPosix, AWriteCutShortIsWrittenAgainWhole) {
  TempDir dir;
  auto log = RotatingLog::open(dir.path(), {});
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_output("first\n"));
  {
    // The file holds its mark and "first\r\n" (10 bytes): 4 more fit.
    const FileSizeLimit full(14);
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(log->write_output("second line\n"));
    EXPECT_TRUE(log->behind());
  }
  EXPECT_TRUE(log->write_output("third\n"));
  EXPECT_FALSE(log->behind());
  EXPECT_EQ(read_text(dir.file("agent.log")), "\xEF\xBB\xBF" "first\r\nseco\r\nsecond line\r\nthird\r\n");
}

}  // namespace
