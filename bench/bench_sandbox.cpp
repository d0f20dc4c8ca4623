// Sandbox manifest and check-in archive against their standard-tool peers,
// measured in the same run over the same generated tree:
//   manifest            vs  sha256sum over the same files   (target <= 1.1x)
//   check-in archive    vs  zip -r -q (default level)       (target <= 1.2x)
//
// Usage: bench_sandbox [size-in-MiB]   (or VYN_BENCH_SANDBOX_MIB; default 1024)
// The tree (thousands of small files and a few large ones) is generated under
// the temporary folder and deleted afterwards. Peak memory is printed to show
// that no large file is held in memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "vyn_sync/engine/checkout/project_sandbox.hpp"
#include "vyn_sync/engine/checkout/zip_archive.hpp"

namespace fs = std::filesystem;
using vyn_sync::ProjectCheckoutState;
using vyn_sync::ProjectSandboxManager;

namespace {

constexpr std::uint64_t MIB = 1048576;
constexpr int LARGE_FILES = 3;
constexpr int ROUNDS = 2;

std::uint64_t requested_mib(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("VYN_BENCH_SANDBOX_MIB");
  std::uint64_t mib = text ? std::strtoull(text, nullptr, 10) : 0;
  return mib > 0 ? mib : 1024;
}

// Material that compresses roughly like engineering project files: runs of
// words from a small vocabulary between stretches of random bytes.
std::string make_corpus(std::mt19937_64& random) {
  static const char* const WORDS[] = {
      "NETWORK ", "FB_Motor ", "TON(",   "IN:=TRUE", "<Variable Name=\"", "\" Type=\"BOOL\"/>\n",
      "REAL#0.0", "END_IF;\n", "0x7F3A", "Station_"};
  std::string corpus;
  corpus.reserve(4 * MIB);
  while (corpus.size() < 4 * MIB) {
    for (int i = 0; i < 200; ++i) corpus += WORDS[random() % std::size(WORDS)];
    for (int i = 0; i < 400; ++i) corpus += static_cast<char>(random());
  }
  return corpus;
}

void write_generated_file(const fs::path& path, std::uint64_t size, const std::string& corpus,
                          std::mt19937_64& random) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  while (size > 0) {
    std::uint64_t offset = random() % (corpus.size() / 2);
    std::uint64_t count = std::min<std::uint64_t>({size, corpus.size() - offset, MIB});
    out.write(corpus.data() + offset, static_cast<std::streamsize>(count));
    size -= count;
  }
}

// About 40% of the bytes in small files (4-92 KiB) spread over folders, the
// rest in a few large files.
std::uint64_t generate_tree(const fs::path& root, std::uint64_t total, std::uint64_t* file_count,
                            std::uint64_t* largest) {
  std::mt19937_64 random(42);
  std::string corpus = make_corpus(random);
  std::uint64_t small_budget = total * 2 / 5;
  std::uint64_t written = 0;
  for (std::uint64_t index = 0; written < small_budget; ++index) {
    std::uint64_t size = (4 + random() % 89) * 1024;
    write_generated_file(root / ("area" + std::to_string(index % 40)) / ("block" + std::to_string(index) + ".xml"),
                         size, corpus, random);
    written += size;
    ++*file_count;
  }
  std::uint64_t large = (total - written) / LARGE_FILES;
  for (int i = 0; i < LARGE_FILES; ++i) {
    write_generated_file(root / "Project" / ("Project" + std::to_string(i) + ".ap17"), large, corpus, random);
    written += large;
    ++*file_count;
  }
  *largest = large;
  return written;
}

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The best of ROUNDS alternating runs of both sides, so both meet the same cache state.
std::pair<double, double> best_times(const std::function<void()>& ours, const std::function<void()>& peer) {
  double best_ours = 1e300;
  double best_peer = 1e300;
  for (int round = 0; round < ROUNDS; ++round) {
    best_ours = std::min(best_ours, seconds_of(ours));
    best_peer = std::min(best_peer, seconds_of(peer));
  }
  return {best_ours, best_peer};
}

void report(const char* what, const char* peer, std::pair<double, double> times, double target) {
  double ratio = times.first / times.second;
  std::printf("%-18s %8.2f s   %-22s %8.2f s   ratio %.3f (target <= %.1f) %s\n", what, times.first, peer, times.second,
              ratio, target, ratio <= target ? "ok" : "OVER");
}

void run_benchmarks(const fs::path& work, std::uint64_t mib) {
  fs::path sandbox = work / "sandbox";
  std::uint64_t files = 0;
  std::uint64_t largest = 0;
  std::uint64_t bytes = generate_tree(sandbox, mib * MIB, &files, &largest);
  std::printf("tree: %llu files, %.0f MiB, largest file %.0f MiB\n", static_cast<unsigned long long>(files),
              bytes / double(MIB), largest / double(MIB));

  ProjectSandboxManager manager(work / "checkouts");
  // The source only has to be a ZIP archive for the check-in to be packed as one.
  vyn_sync::write_zip_archive(work / "source.zip", work, {});
  ProjectCheckoutState checkout;
  checkout.sandbox_root = sandbox.string();
  checkout.source_location = (work / "source.zip").string();
  fs::path uploads = work / "uploads";
  std::string list = (work / "files.list").string();
  run_command("cd '" + sandbox.string() + "' && find . -type f -print0 > '" + list + "'");

  manager.build_manifest(sandbox);  // warms the page cache for both sides
  auto manifest = best_times(
      [&] { manager.build_manifest(sandbox); },
      [&] { run_command("cd '" + sandbox.string() + "' && xargs -0 -a '" + list + "' sha256sum > /dev/null"); });
  double rss_after_manifest = peak_rss_mib();
  std::string zip_out = (work / "peer.zip").string();
  auto archive = best_times([&] { manager.create_checkin_artifact(checkout, uploads); },
                            [&] {
                              fs::remove(zip_out);
                              run_command("cd '" + sandbox.string() + "' && zip -r -q '" + zip_out + "' .");
                            });

  report("manifest", "sha256sum", manifest, 1.1);
  report("check-in archive", "zip -r -q", archive, 1.2);
  std::printf("archive sizes: ours %.1f MiB, zip %.1f MiB\n", fs::file_size(uploads / "source.zip") / double(MIB),
              fs::file_size(zip_out) / double(MIB));
  std::printf("peak memory: %.1f MiB after the manifest, %.1f MiB in all (largest file %.0f MiB)\n", rss_after_manifest,
              peak_rss_mib(), largest / double(MIB));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = requested_mib(argc, argv);
  fs::path work = fs::temp_directory_path() / ("vyn-bench-sandbox-" + std::to_string(std::random_device()()));
  int status = 0;
  try {
    run_benchmarks(work, mib);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sandbox failed: %s\n", error.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
