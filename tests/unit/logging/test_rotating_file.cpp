#include "vyn_sync/logging/rotating_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

// Holds the file size limit at `bytes` so a write past it is cut short, the
// way a full disk cuts one; the limit is restored on scope exit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead of ending the test
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(RotatingFile, AWriteCutShortLeavesNoFragmentForTheNextRecordToJoin) {
  test_support::TempDir folder;
  auto path = folder / "sync_client.log";
  PlainRotatingFileHandler file(path, 0, 0);
  file.write_record("first");
  {
    FileSizeLimit limit(std::string("first\n").size() + 10);
    file.write_record(std::string(100, 'x'));  // 10 bytes land, then the write fails
  }
  file.write_record("third");
  EXPECT_EQ(test_support::read_file(path), "first\nthird\n");
}

}  // namespace
}  // namespace vyn_sync
