/*
 * Pushes log records into a backlog and pops them again, checking order, exact bytes and memory
 * use. One test mirrors each push in a plain deque and compares every popped record with its
 * front; the other compares the bytes held with the bytes pushed. The sample lines differ in
 * little but their numbers, as real log lines do, so they pack well.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "vyn_sync/logging/log_backlog.hpp"

namespace vyn_sync {
namespace {

std::string stored_line(int project, int version) {
  return "2026-12-15 17:43:00,123 | INFO    | stored project " + std::to_string(project) + " of 1000 | version " +
         std::to_string(version) + " of 100 | Version " + std::to_string(version) + " | attempts=1 | duration=0.01s";
}

TEST(LogBacklog, GivesRecordsBackInOrderAcrossPackedBlocksWhilePushAndPopInterleave) {
  LogBacklog backlog;
  std::deque<std::string> expected;
  auto push = [&](std::string record) {
    backlog.push(record);
    expected.push_back(std::move(record));
  };
  auto pop_and_check = [&](int count) {
    std::string record;
    for (int i = 0; i < count && !expected.empty(); ++i) {
      ASSERT_TRUE(backlog.pop(record));
      ASSERT_EQ(record, expected.front());
      expected.pop_front();
    }
  };
  // Each round pushes 3003 records and pops 2500, so 503 more stay behind every time and 3018 are
  // left after six rounds. Pops therefore keep crossing from one round's records into the next.
  for (int round = 0; round < 6; ++round) {
    for (int version = 0; version < 3000; ++version) push(stored_line(round, version));
    push("");                                                       // an empty message
    push(std::string(3 * LogBacklog::BLOCK_BYTES, 'x'));            // one record larger than a block
    // The explicit length of 34 keeps the text after the zero byte, where a plain C string would
    // end.
    push(std::string("line one\nline two\0with a zero byte", 34));  // any bytes
    pop_and_check(2500);
  }
  pop_and_check(static_cast<int>(expected.size()));
  EXPECT_TRUE(expected.empty());
  std::string record;
  EXPECT_FALSE(backlog.pop(record));
  EXPECT_TRUE(backlog.empty());
}

TEST(LogBacklog, HoldsWaitingLogTextInAFractionOfItsSize) {
  LogBacklog backlog;
  std::size_t text_bytes = 0;
  for (int project = 1; project <= 300; ++project) {
    for (int version = 1; version <= 100; ++version) {
      auto line = stored_line(project, version);
      text_bytes += line.size();
      backlog.push(line);
    }
  }
  EXPECT_LT(backlog.held_bytes(), text_bytes / 5);
  std::string record;
  ASSERT_TRUE(backlog.pop(record));
  EXPECT_EQ(record, stored_line(1, 1));
}

}  // namespace
}  // namespace vyn_sync
