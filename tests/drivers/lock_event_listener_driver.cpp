// Test driver: runs the lock event listener on its own so end-to-end tests
// can watch it against the cloud stand-in.
//
//   lock_event_listener_driver --endpoint URL --token-file PATH --tenant ID --log-dir DIR [--fast]
//
// The id token is read from the file each time the listener asks for its
// context (so a test can "refresh" it), never from the command line. Prints
// one JSON line per accepted event, {"event": {...}}, and answers each line
// read from standard input with one JSON line:
//   status  -> {"reply": "status", "connected": bool, "running": bool}
//   check   -> request_reconnect_if_context_changed, {"reply": "check"}
//   stop    -> {"reply": "stop", "seconds": time stop took, "running": bool}
// The log is written as plain text to DIR/sync_client.log. --fast shortens the
// reconnect pauses (100 ms doubling to 400 ms) and the context retry (100 ms).
#include <getopt.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "vyn_sync/service/lock_events/appsync_events.hpp"

namespace {

using namespace vyn_sync;
using namespace std::chrono_literals;

struct Options {
  std::string endpoint;
  std::string token_file;
  std::string tenant;
  std::string log_dir;
  bool fast = false;
};

Options parse_options(int argc, char** argv) {
  static const option long_options[] = {
      {"endpoint", required_argument, nullptr, 'e'}, {"token-file", required_argument, nullptr, 't'},
      {"tenant", required_argument, nullptr, 'n'},   {"log-dir", required_argument, nullptr, 'l'},
      {"fast", no_argument, nullptr, 'f'},           {nullptr, 0, nullptr, 0}};
  Options options;
  for (int choice; (choice = getopt_long(argc, argv, "", long_options, nullptr)) != -1;) {
    switch (choice) {
      case 'e': options.endpoint = optarg; break;
      case 't': options.token_file = optarg; break;
      case 'n': options.tenant = optarg; break;
      case 'l': options.log_dir = optarg; break;
      case 'f': options.fast = true; break;
      default: throw std::invalid_argument("unknown option");
    }
  }
  if (options.token_file.empty() || options.log_dir.empty())
    throw std::invalid_argument("--token-file and --log-dir are required");
  return options;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::mutex output_lock;
void print_line(const nlohmann::json& line) {
  std::lock_guard lock(output_lock);
  std::cout << line.dump() << std::endl;
}

AppSyncListenerTimings timings_for(const Options& options) {
  AppSyncListenerTimings timings;
  if (options.fast) {
    timings.context_retry = 100ms;
    timings.reconnect_initial = 100ms;
    timings.reconnect_max = 400ms;
  }
  return timings;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 2;
  }
  LoggingManager log("sync_client", options.log_dir, LogLevel::debug, 100, 5, /*encrypted=*/false);
  AppSyncLockEventListener listener(
      [&options] {
        return std::optional(LockEventContext{options.endpoint, read_file(options.token_file), options.tenant});
      },
      [](const nlohmann::json& event) {
        print_line({{"event", event}});
      },
      log, timings_for(options));
  listener.start();
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "status") {
      print_line({{"reply", "status"}, {"connected", listener.connected()}, {"running", listener.running()}});
    } else if (command == "check") {
      listener.request_reconnect_if_context_changed();
      print_line({{"reply", "check"}});
    } else if (command == "stop") {
      const auto started = std::chrono::steady_clock::now();
      listener.stop();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      print_line({{"reply", "stop"}, {"seconds", took.count()}, {"running", listener.running()}});
    }
  }
  listener.stop();
  log.close();
  return 0;
}
