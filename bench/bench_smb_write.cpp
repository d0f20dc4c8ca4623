// Writing versions to an SMB share through the storage's streamed write,
// beside Samba's own command-line client putting the same files to the same
// private server in the same run:
//   - one large version, one writer (target: at least 0.8 of smbclient);
//   - eight versions of an eighth of the size each, eight writers at once
//     (download workers store their versions in parallel), against eight
//     smbclient processes at once.
// Prints throughputs, ratios (ours / smbclient) and how well each side scales
// from one writer to eight.
//
// Usage: bench_smb_write [MiB] [rounds]   (default 512 MiB, 3 rounds; the
// best round of each counts, so a busy machine hurts both alike)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/samba_server.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace fs = std::filesystem;
using vyn_sync::test_support::SambaServer;
using vyn_sync::test_support::SambaUnavailable;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PARALLEL_WRITERS = 8;

void write_random_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::string block(1 << 20, '\0');
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      const auto value = random();
      std::memcpy(block.data() + i, &value, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
  }
}

template <class Action>
double best_seconds(int rounds, Action action) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    action();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Runs action(0 .. count-1) on `count` threads at once.
void on_threads(int count, const std::function<void(int)>& action) {
  std::vector<std::thread> threads;
  for (int index = 0; index < count; ++index) threads.emplace_back(action, index);
  for (auto& thread : threads) thread.join();
}

struct Bench {
  SambaServer& server;
  fs::path work;
  vyn_sync::SmbStorageStrategy storage;
  vyn_sync::ProjectData project;

  Bench(SambaServer& server, fs::path work)
      : server(server),
        work(std::move(work)),
        storage(server.unc("vyn", "bench"), {server.user(), server.password(), ""}, vyn_sync::Logger(),
                static_cast<std::uint16_t>(server.port())) {
    project.name = "Bench";
    // smbclient reads the password from a file, never from its command line.
    std::ofstream(this->work / "auth") << "username = " << server.user() << "\npassword = " << server.password()
                                       << "\n";
  }

  void save(const fs::path& source, const std::string& number) {
    vyn_sync::ProjectVersion version;
    version.version = number;
    version.file_name = "version.bin";
    vyn_sync::FileChunkSource chunks(source);
    storage.save_version_stream(project, version, chunks);
  }

  int put(const fs::path& source, const std::string& name) const {
    const std::string command = "smbclient -s /dev/null -p " + std::to_string(server.port()) + " //" + server.host() +
                                "/vyn -A '" + (work / "auth").string() + "' -c 'put \"" + source.string() +
                                "\" bench/" + name + "' > /dev/null 2>&1";
    return std::system(command.c_str());
  }

  bool stored(const std::string& number, std::size_t bytes) const {
    return fs::file_size(server.share_dir() / "bench" / "Bench" / number / "version.bin") == bytes;
  }
  bool put_stored(const std::string& name, std::size_t bytes) const {
    return fs::file_size(server.share_dir() / "bench" / name) == bytes;
  }
};

void print_case(const char* title, std::size_t mib, double ours, double peer) {
  std::printf("%s: %zu MiB\n", title, mib);
  std::printf("  save_version_stream: %8.3f s  %8.1f MiB/s\n", ours, mib / ours);
  std::printf("  smbclient put:       %8.3f s  %8.1f MiB/s\n", peer, mib / peer);
  std::printf("  ratio (ours / smbclient): %.2f (target >= 0.80)\n", peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  std::unique_ptr<SambaServer> server;
  try {
    server = std::make_unique<SambaServer>();
  } catch (const SambaUnavailable& unavailable) {
    std::cout << "skipped: " << unavailable.what() << "\n";
    return 0;
  }
  const fs::path work = fs::temp_directory_path() / ("vyn-bench-smb-" + std::to_string(getpid()));
  fs::create_directories(work);
  Bench bench(*server, work);
  const std::size_t bytes = mib << 20;
  const std::size_t part_bytes = bytes / PARALLEL_WRITERS;
  write_random_file(work / "version.bin", bytes);
  write_random_file(work / "part.bin", part_bytes);

  std::vector<int> statuses(PARALLEL_WRITERS + 1, 0);
  const double one_ours = best_seconds(rounds, [&] { bench.save(work / "version.bin", "1"); });
  const double one_peer = best_seconds(rounds, [&] { statuses[0] = bench.put(work / "version.bin", "peer.bin"); });
  const double many_ours = best_seconds(rounds, [&] {
    on_threads(PARALLEL_WRITERS, [&](int index) { bench.save(work / "part.bin", "p" + std::to_string(index)); });
  });
  const double many_peer = best_seconds(rounds, [&] {
    on_threads(PARALLEL_WRITERS, [&](int index) {
      statuses[index + 1] = bench.put(work / "part.bin", "peer" + std::to_string(index) + ".bin");
    });
  });

  bool complete = bench.stored("1", bytes) && bench.put_stored("peer.bin", bytes);
  for (int index = 0; index < PARALLEL_WRITERS; ++index) {
    complete = complete && statuses[index + 1] == 0 && bench.stored("p" + std::to_string(index), part_bytes) &&
               bench.put_stored("peer" + std::to_string(index) + ".bin", part_bytes);
  }
  fs::remove_all(work);
  if (statuses[0] != 0 || !complete) {
    std::cerr << "a transfer failed or stored the wrong size\n";
    return 1;
  }
  std::printf("best of %d rounds\n", rounds);
  print_case("one writer", mib, one_ours, one_peer);
  print_case("8 writers at once, an eighth each", (part_bytes * PARALLEL_WRITERS) >> 20, many_ours, many_peer);
  // Above 1 when writers at once move the same bytes faster than one writer.
  std::printf("scaling (one writer's time / 8 writers' time, same bytes): ours %.2f, smbclient %.2f\n",
              one_ours / many_ours, one_peer / many_peer);
  return 0;
}
