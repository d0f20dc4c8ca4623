// Logging cost: what a caller pays per record, and how fast the writer thread
// turns records into encrypted lines, beside the raw crypto_box_seal rate of
// the same records measured in the same run; and how long `close` takes to
// write a backlog of 10,000 records (a stop right after a burst).
//   bench_logging [records]   (default 20000)
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::string MESSAGE = "Version download finished | project_id=%s | version=%d | bytes=%d | elapsed=%.3f";
}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (sodium_init() < 0) return 1;
  vyn_sync::X25519Key public_key{}, secret_key{};
  crypto_box_keypair(public_key.data(), secret_key.data());
  const std::string key_b64 = vyn_sync::base64_encode(public_key.data(), public_key.size());
  const std::string sample = "2025-03-01 14:05:09,042 | INFO    | " +
                             vyn_sync::format_log_message(MESSAGE, "8a1f3c2e-project", 7, 1048576, 0.25);

  // Peer: the raw sealed-box rate for records of the same size.
  auto raw_start = Clock::now();
  for (int i = 0; i < records; ++i) (void)vyn_sync::seal_log_record(sample, public_key);
  const double raw_rate = records / seconds_since(raw_start);

  auto dir = fs::temp_directory_path() / "vyn-bench-logging";
  fs::remove_all(dir);
  double caller_seconds = 0;
  double writer_rate = 0;
  {
    vyn_sync::LoggingManager manager("bench_log", dir, vyn_sync::LogLevel::info, 1024, 5, true, key_b64);
    auto start = Clock::now();
    for (int i = 0; i < records; ++i) manager.info(MESSAGE, "8a1f3c2e-project", i, 1048576, 0.25);
    caller_seconds = seconds_since(start);
    manager.close();  // drains the queue: the writer's time ends here
    writer_rate = records / seconds_since(start);
  }
  fs::remove_all(dir);

  // A stop with a backlog: callers queue 10,000 records at once, then `close` writes them.
  constexpr int BACKLOG = 10000;
  double close_seconds = 0;
  {
    vyn_sync::LoggingManager manager("bench_close", dir, vyn_sync::LogLevel::info, 1024, 5, true, key_b64);
    for (int i = 0; i < BACKLOG; ++i) manager.info(MESSAGE, "8a1f3c2e-project", i, 1048576, 0.25);
    auto start = Clock::now();
    manager.close();
    close_seconds = seconds_since(start);
  }
  fs::remove_all(dir);

  std::printf("records                      %d\n", records);
  std::printf("caller cost per record       %.2f us\n", caller_seconds / records * 1e6);
  std::printf("raw crypto_box_seal rate     %.0f records/s\n", raw_rate);
  std::printf("writer rate                  %.0f records/s\n", writer_rate);
  std::printf("writer / raw seal            %.2f (target >= 0.80)\n", writer_rate / raw_rate);
  std::printf("caller cost / seal cost      %.3f (a caller never waits on encryption)\n",
              (caller_seconds / records) / (1.0 / raw_rate));
  std::printf("close after %d queued      %.2f s (target <= 2 s)\n", BACKLOG, close_seconds);
  return 0;
}
