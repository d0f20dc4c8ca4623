// Writing one large version to an SMB share through the storage's streamed
// write, beside Samba's own command-line client putting the same file to the
// same private server in the same run. Prints both throughputs and their
// ratio (target: at least 0.8).
//
// Usage: bench_smb_write [MiB] [rounds]   (default 512 MiB, 3 rounds; the
// best round of each counts, so a busy machine hurts both alike)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "../tests/support/samba_server.hpp"
#include "vyn_sync/helpers/chunk_source.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

namespace fs = std::filesystem;
using vyn_sync::testing::SambaServer;
using vyn_sync::testing::SambaUnavailable;

namespace {

using Clock = std::chrono::steady_clock;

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
  const fs::path source = work / "version.bin";
  write_random_file(source, mib << 20);
  // smbclient reads the password from a file, never from its command line.
  std::ofstream(work / "auth") << "username = " << server->user() << "\npassword = " << server->password() << "\n";

  vyn_sync::SmbStorageStrategy storage(server->unc("vyn", "bench"), {server->user(), server->password(), ""},
                                       vyn_sync::Logger(), static_cast<std::uint16_t>(server->port()));
  vyn_sync::ProjectData project;
  project.name = "Bench";
  vyn_sync::ProjectVersion version;
  version.version = "1";
  version.file_name = "version.bin";
  const double ours = best_seconds(rounds, [&] {
    vyn_sync::FileChunkSource chunks(source);
    storage.save_version_stream(project, version, chunks);
  });

  const std::string put = "smbclient -s /dev/null -p " + std::to_string(server->port()) + " //" + server->host() +
                          "/vyn -A '" + (work / "auth").string() + "' -c 'put \"" + source.string() +
                          "\" bench/peer.bin' > /dev/null 2>&1";
  int peer_status = 0;
  const double peer = best_seconds(rounds, [&] { peer_status = std::system(put.c_str()); });
  const bool same_size = fs::file_size(server->share_dir() / "bench" / "Bench" / "1" / "version.bin") == (mib << 20) &&
                         fs::file_size(server->share_dir() / "bench" / "peer.bin") == (mib << 20);
  fs::remove_all(work);
  if (peer_status != 0 || !same_size) {
    std::cerr << "a transfer failed (smbclient status " << peer_status << ")\n";
    return 1;
  }

  std::printf("size: %zu MiB, best of %d rounds\n", mib, rounds);
  std::printf("save_version_stream: %8.3f s  %8.1f MiB/s\n", ours, mib / ours);
  std::printf("smbclient put:       %8.3f s  %8.1f MiB/s\n", peer, mib / peer);
  std::printf("ratio (ours / smbclient): %.2f (target >= 0.80)\n", peer / ours);
  return 0;
}
