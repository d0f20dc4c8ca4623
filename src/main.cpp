// sync-service: the background sync service. It takes no arguments but
// --help and --version, which print and exit before anything is opened or
// made; anything else is a usage error (exit 2), never a start.
#include <iostream>
#include <string>

#include "vyn_sync/platform/broken_pipes.hpp"
#include "vyn_sync/platform/free_memory.hpp"
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime/runtime.hpp"
#include "vyn_sync/storage/smb/smb_configuration.hpp"
#include "vyn_sync/util/release_version.hpp"

namespace {

constexpr int EXIT_USAGE = 2;

constexpr const char* HELP =
    "usage: sync-service [--help | --version]\n"
    "\n"
    "The background sync service: mirrors the selected projects' versions into the\n"
    "storage folder, checks projects out and in, and answers sync-cli on\n"
    "127.0.0.1:18765. It runs until SIGINT or SIGTERM (exit status 0).\n"
    "\n"
    "Files: SYNC_CLIENT_HOME=<dir> keeps settings, data and logs under one folder;\n"
    "otherwise /etc/sync-client, /var/lib/sync-client and /var/log/sync-client.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      print the version and exit\n";

// -1 to start the service, otherwise the exit status.
int answer_arguments(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::cout << HELP;
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::cout << "sync-service " << vyn_sync::release_version() << "\n";
    return 0;
  }
  bool known = argument == "--help" || argument == "-h" || argument == "--version";
  std::cerr << "usage: sync-service [--help | --version]\nsync-service: unknown argument \""
            << (known ? argv[2] : argv[1]) << "\"; the service takes none\n";
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  if (int answered = answer_arguments(argc, argv); answered >= 0) return answered;
  // Before any thread exists, so every thread inherits the blocked mask and
  // the stop signals reach only the runtime's watcher, a peer hanging up
  // mid-write fails that write instead of ending the service, and the SMB
  // client settles its configuration while no other thread reads the
  // environment; heaps that hand a large cycle's memory back after it.
  vyn_sync::platform::block_stop_signals();
  vyn_sync::platform::use_bounded_heaps();
  vyn_sync::platform::ignore_broken_pipe_signal();
  vyn_sync::prepare_smb_client();
  return vyn_sync::run();
}
