/*
 * Follows log records from message formatting through a LoggingManager to the lines on disk,
 * encrypted or plain. Most tests log into a temporary folder, close the manager so that waiting
 * records are written, then count the lines or decrypt them with a throwaway key pair. Set-ups are
 * found by name, so a Logger built from the same name reaches the manager's file, and tests use
 * different names to stay apart. The rotation test drives the plain file handler directly, and the
 * busy-machine test reads the file while the manager is still open.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/platform/default_layout.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

struct KeyPair {
  X25519Key public_key{};
  X25519Key secret_key{};
  KeyPair() {
    // Zero means newly initialised and one means it had been done before, so both pass. It has to
    // come before the key pair is made.
    EXPECT_GE(sodium_init(), 0);
    crypto_box_keypair(public_key.data(), secret_key.data());
  }
  std::string public_b64() const { return base64_encode(public_key.data(), public_key.size()); }
};

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines that fail to decrypt are reported and left out, so a caller's check on the number of
// records fails as well.
std::vector<std::string> decrypt_all(const fs::path& path, const KeyPair& keys) {
  std::vector<std::string> records;
  for (const auto& line : read_lines(path)) {
    auto record = open_log_line(line, keys.public_key, keys.secret_key);
    EXPECT_TRUE(record.has_value()) << "line does not decrypt: " << line;
    if (record) records.push_back(*record);
  }
  return records;
}

TEST(LogFormat, RendersArgumentsAsTheLogLinesShowThem) {
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"a=1 b=x", format_log_message("a=%s b=%s", 1, "x")},
      {"True/False/None", format_log_message("%s/%s/%s", true, false, std::optional<int>())},
      {"n=7 f=2.50", format_log_message("n=%d f=%.2f", 7, 2.5)},
      {"100%", format_log_message("100%%", 1)},
      {"{\"a\":[1,2]}", format_log_message("%s", nlohmann::json{{"a", {1, 2}}})},
      {"'q'", format_log_message("%r", std::string("q"))},
      {"one %s", format_log_message("%s %s", "one")},
      {"d=%d", format_log_message("d=%d", "text")},
  };
  // The last two cases pin down the mismatches: a placeholder without an argument, or %d given
  // text, stays in the message as written instead of throwing.
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual);
}

TEST(LoggingManager, RefusesToStartWithoutAPublicKey) {
  TempDir dir;
  // No argument, no key file, and the standard build has no built-in key.
  EXPECT_THROW(
      {
        try {
          LoggingManager("no_key_log", dir / "logs", LogLevel::info, 100, 5, true, "", dir / "missing.b64");
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ("Encrypted logging requires a public key", error.what());
          // Thrown on so that EXPECT_THROW sees it too; the inner catch is there only to compare
          // the message.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "logs" / "no_key_log.log"));
  // A key file that exists but is empty counts as no key.
  write_file(dir / "empty.b64", "  \n");
  EXPECT_THROW(LoggingManager("no_key_log", dir / "logs", LogLevel::info, 100, 5, true, "", dir / "empty.b64"),
               std::runtime_error);
}

TEST(LoggingManager, EncryptsEachRecordAsOneLineAndDrainsOnClose) {
  TempDir dir;
  KeyPair keys;
  // The key file has blanks and line feeds around the key, which must not spoil it.
  write_file(dir / "key.b64", "\n " + keys.public_b64() + " \n");
  LoggingManager manager("enc_log", dir.path(), LogLevel::info, 100, 5, true, "", dir / "key.b64");
  manager.info("first %s", "record");
  manager.debug("below the level");
  try {
    throw std::runtime_error("boom\nsecond line");
  } catch (...) {
    // Called inside the catch block because the record also carries the type and text of the
    // exception being handled.
    manager.exception("failed: %s", 42);
  }
  for (int i = 0; i < 200; ++i) manager.info("burst %d", i);
  manager.close();

  auto lines = read_lines(dir / "enc_log.log");
  // 202 is the first record, the exception and 200 from the burst; the debug message is below the
  // level. The exception record contains line feeds yet takes up a single line once sealed.
  ASSERT_EQ(202u, lines.size());
  auto records = decrypt_all(dir / "enc_log.log", keys);
  ASSERT_EQ(202u, records.size());
  EXPECT_NE(std::string::npos, records[0].find(" | INFO    | first record"));
  EXPECT_NE(std::string::npos, records[1].find(" | ERROR   | failed: 42\nstd::runtime_error: boom\nsecond line"));
  EXPECT_NE(std::string::npos, records[201].find("burst 199"));
  // Windows has no file modes.
  if (!platform::is_windows()) {
    EXPECT_EQ(0660u, static_cast<unsigned>(fs::status(dir / "enc_log.log").permissions()) & 0777u);
  }
}

TEST(LoggingManager, DeletesPlaintextLeftoversButKeepsEncryptedOnes) {
  TempDir dir;
  KeyPair keys;
  write_file(dir / "left.log", "");
  // Sealed with the same public key the manager gets below, as a backup left by an earlier run
  // would be.
  write_file(dir / "left.log.2", seal_log_record("old record", keys.public_key) + "\n");
  write_file(dir / "left.log.3", "2025-01-01 00:00:00,000 | INFO    | plaintext\n");
  // Valid base64, but 48 bytes decoded: too short to be a sealed record.
  write_file(dir / "left.log.4", base64_encode(std::string(48, 'x')) + "\n");
  LoggingManager manager("left", dir.path(), LogLevel::info, 100, 5, true, keys.public_b64());
  manager.close();
  EXPECT_TRUE(fs::exists(dir / "left.log"));
  EXPECT_TRUE(fs::exists(dir / "left.log.2"));
  EXPECT_FALSE(fs::exists(dir / "left.log.3"));
  EXPECT_FALSE(fs::exists(dir / "left.log.4"));
}

TEST(LoggingManager, RotatesBeforeALineWouldReachTheSizeAndKeepsFiveBackups) {
  TempDir dir;
  // Plain mode with one-line records of known size; the rule is the same for both modes.
  const std::string path = (dir / "rot.log").string();
  const std::string record(99, 'r');  // 100 bytes with its line feed
  PlainRotatingFileHandler handler(path, 300, 5);
  write_file(path + ".5", "oldest\n");
  for (int i = 0; i < 2; ++i) handler.write_record(record);
  // 100 + 100 stays below 300, so both records share the file.
  EXPECT_EQ(200u, fs::file_size(path));
  handler.write_record(record);  // 200 + 100 reaches 300: rotate first
  EXPECT_EQ(100u, fs::file_size(path));
  EXPECT_EQ(200u, fs::file_size(path + ".1"));
  // Every second one of these rotates, since a file takes two records. That makes six more
  // rotations and seven in all, enough to push the file marked "oldest" past the fifth place.
  for (int i = 0; i < 12; ++i) handler.write_record(record);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(path + "." + std::to_string(i))) << i;
  EXPECT_FALSE(fs::exists(path + ".6"));
  std::ifstream oldest(path + ".5");
  std::string first;
  std::getline(oldest, first);
  EXPECT_EQ(record, first);  // the original .5 was pushed out
}

TEST(LoggingManager, SecondManagerOfANameSharesTheSetUpUntilClose) {
  TempDir dir;
  KeyPair keys;
  LoggingManager first("shared", dir / "a", LogLevel::info, 100, 5, true, keys.public_b64());
  {
    // Asks for another folder, another level and no encryption; none of it takes effect while the
    // name is already set up.
    LoggingManager second("shared", dir / "b", LogLevel::debug, 100, 5, false);
    second.info("through the second");
    Logger("shared").warning("through the named logger");
    EXPECT_EQ(first.get_log_file_path(), second.get_log_file_path());
  }
  first.close();
  EXPECT_FALSE(fs::exists(dir / "b"));
  // Both records decrypt with the first manager's key, so the second manager and the named logger
  // wrote through the first set-up.
  auto records = decrypt_all(dir / "a" / "shared.log", keys);
  ASSERT_EQ(2u, records.size());
  EXPECT_NE(std::string::npos, records[1].find("WARNING | through the named logger"));

  // After close the name is free again, so this time the folder and the plain mode are honoured.
  LoggingManager again("shared", dir / "b", LogLevel::info, 100, 5, false);
  again.info("fresh set-up");
  again.close();
  EXPECT_EQ(1u, read_lines(dir / "b" / "shared.log").size());
}

TEST(LoggingManager, ConcurrentCallersLoseNothing) {
  TempDir dir;
  LoggingManager manager("concurrent", dir.path(), LogLevel::info, 100, 5, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) Logger("concurrent").info("thread %d record %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  manager.close();
  // 4 threads times 500 records. Counting has to wait for close, which writes out what is still
  // queued.
  EXPECT_EQ(2000u, read_lines(dir / "concurrent.log").size());
}

// Field `number` of /proc's stat line (19: nice value, 41: scheduling
// policy) of this process's thread with the given name; -100 when no thread
// has it.
int stat_field_of_thread_named(const std::string& name, int number) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A thread name may itself contain blanks or brackets, so the fields are counted from the last
    // closing bracket. Skipping it and the blank after it lands on field 3.
    std::istringstream after_name(line.substr(line.rfind(')') + 2));
    std::string field;
    // The loop's work is in its condition: for number 19 it reads 17 fields, 3 to 19, and leaves
    // the last one in `field`.
    for (int at = 3; at <= number && after_name >> field; ++at) {
    }
    return std::stoi(field);
  }
  // Outside the range of nice values and not a scheduling policy, so it can't pass for a real
  // answer.
  return -100;
}

// The writer takes its share of a busy machine: records about trouble reach
// the file while every processor is busy with the service's own work (a
// writer in the idle class took minutes for these).
TEST(LoggingManager, RecordsReachTheFileWhileEveryProcessorIsBusy) {
  TempDir dir;
  LoggingManager manager("busy", dir.path(), LogLevel::info, 100, 5, true, KeyPair().public_b64());
  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of two.
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&spinning] {
      while (spinning.load(std::memory_order_relaxed)) {
      }
    });
  }
  constexpr std::size_t RECORDS = 2000;
  for (std::size_t i = 0; i < RECORDS; ++i) manager.info("record %d while busy", i);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_lines(dir / "busy.log").size() < RECORDS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Counted before the spinners stop; otherwise the writer could catch up on a machine that is
  // idle again.
  auto written = read_lines(dir / "busy.log").size();
  spinning = false;
  for (auto& spinner : spinners) spinner.join();
  EXPECT_EQ(RECORDS, written);
  if (!platform::is_windows()) {  // read from Linux's /proc
    // Asked before close, because /proc lists a thread only while it lives.
    EXPECT_EQ(0, stat_field_of_thread_named("sync-client-log", 19)) << "nice value";
    EXPECT_EQ(SCHED_OTHER, stat_field_of_thread_named("sync-client-log", 41)) << "scheduling policy";
  }
  manager.close();
}

// Once the log is closed the program is ending: what any thread still logs
// is dropped, never written readable to standard error, until a new set-up.
TEST(LoggingManager, RecordsAfterCloseAreDroppedNotPrinted) {
  TempDir dir;
  KeyPair keys;
  LoggingManager manager("closing", dir.path(), LogLevel::info, 100, 5, true, keys.public_b64());
  manager.info("last line");
  manager.close();
  ::testing::internal::CaptureStderr();
  Logger("closing").warning("a late warning");
  Logger("closing").error("a late error");
  manager.error("late through the manager");
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  auto records = decrypt_all(dir / "closing.log", keys);
  ASSERT_EQ(1u, records.size());
  EXPECT_TRUE(records[0].ends_with("| last line"));

  ::testing::internal::CaptureStderr();
  // A name that was never set up still prints to standard error, so the silence above comes from
  // closing and not from a missing set-up.
  Logger("never-set-up").warning("still shown");
  EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("still shown"));
}

}  // namespace
}  // namespace vyn_sync
