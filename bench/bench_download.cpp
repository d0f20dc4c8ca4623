// Throughput and memory of a streamed presigned download: the API manager's
// `download_stream` written chunk by chunk into a file, against `curl -o` of
// the same URL in the same run, alternating, best run of each counting.
// Prints both rates, their ratio and how much the process's peak memory
// (VmHWM) grew while downloading.
//
// Usage: bench_download URL OUTPUT_DIR [RUNS]
// The TLS and routing settings come from the environment as for the
// service: SSL_CERT_FILE (an extra CA) and SYNC_CLIENT_CONNECT_TO; curl is
// given the same through --cacert and --connect-to.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int run_curl(const std::string& url, const std::filesystem::path& output) {
  std::vector<std::string> args = {"curl", "-sS", "--fail", "-o", output.string()};
  if (auto ca = env_or_empty("SSL_CERT_FILE"); !ca.empty()) args.insert(args.end(), {"--cacert", ca});
  if (auto route = env_or_empty("SYNC_CLIENT_CONNECT_TO"); !route.empty()) {
    args.insert(args.end(), {"--connect-to", route});
  }
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds (user and system) of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns the seconds taken; the file's size must come out as `expected` (0: any).
double timed(const std::function<void()>& download, const std::filesystem::path& output, std::uintmax_t& size) {
  auto start = Clock::now();
  download();
  auto elapsed = seconds_since(start);
  size = std::filesystem::file_size(output);
  std::filesystem::remove(output);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_download URL OUTPUT_DIR [RUNS]\n";
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path dir = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  auto ours_path = dir / "stream.bin";
  auto curl_path = dir / "curl.bin";

  vyn_sync::GraphQLManager manager("", "", std::string("bench-token"), "https://api.bench.invalid");
  const long hwm_before = vm_hwm_kib();
  double best_ours = 1e300;
  double best_curl = 1e300;
  std::uintmax_t ours_size = 0;
  std::uintmax_t curl_size = 0;
  double ours_cpu = 0;
  double curl_cpu = 0;
  for (int run = 0; run < runs; ++run) {
    double cpu_before = cpu_seconds(RUSAGE_SELF);
    best_ours = std::min(best_ours, timed(
                                        [&] {
                                          auto stream = manager.download_stream(vyn_sync::APIRequestData(url, "", ""));
                                          if (!stream)
                                            throw std::runtime_error("download_stream answered an error status");
                                          vyn_sync::write_chunks_to_file(*stream, ours_path);
                                        },
                                        ours_path, ours_size));
    ours_cpu += cpu_seconds(RUSAGE_SELF) - cpu_before;
    cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    best_curl = std::min(best_curl, timed(
                                        [&] {
                                          if (run_curl(url, curl_path) != 0) throw std::runtime_error("curl failed");
                                        },
                                        curl_path, curl_size));
    curl_cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
  }
  const long hwm_growth = vm_hwm_kib() - hwm_before;

  const double mib = 1048576.0;
  double ours_rate = ours_size / mib / best_ours;
  double curl_rate = curl_size / mib / best_curl;
  std::printf("download of %.0f MiB, best of %d\n", ours_size / mib, runs);
  std::printf("  download_stream -> file: %.1f MiB/s\n", ours_rate);
  std::printf("  curl -o:                 %.1f MiB/s\n", curl_rate);
  std::printf("  throughput ratio (stream / curl): %.2f (target >= 0.90)\n", ours_rate / curl_rate);
  std::printf("  CPU seconds per GiB: download_stream %.2f, curl %.2f\n", ours_cpu / runs * mib * 1024 / ours_size,
              curl_cpu / runs * mib * 1024 / curl_size);
  std::printf("  peak memory growth (VmHWM): %.1f MiB (target <= 16)\n", hwm_growth / 1024.0);
  return ours_size == curl_size ? 0 : 1;
}
