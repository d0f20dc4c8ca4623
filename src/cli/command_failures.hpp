// What a command tells a person when it fails, on standard error, and the
// exit status that tells a script which failure it was:
//   1  the service or the cloud refused the action (its message, never its JSON)
//   2  a usage error, naming the word that is wrong
//   3  sync-service is not running (nothing listens) or did not answer
//   4  the service refused the token: the home is not the service's
//   5  the token file cannot be read: the user is not in the service's group
// Thread-safety: pure functions.
#pragma once

#include <exception>
#include <ostream>
#include <string>

namespace vyn_sync::cli {

inline constexpr int EXIT_ACTION_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_SERVICE_NOT_RUNNING = 3;
inline constexpr int EXIT_TOKEN_REFUSED = 4;
inline constexpr int EXIT_TOKEN_UNREADABLE = 5;

// The group whose members may read the service's token.
inline constexpr const char* SERVICE_GROUP = "sync-client";

struct ServiceAddress {
  std::string host;
  int port = 0;
  std::string token_path;
};

struct Failure {
  int exit_code = EXIT_ACTION_FAILED;
  std::string message;  // what happened and, where one exists, what to do
};

// The failure `error` (thrown by a command) stands for.
Failure failure_of(const std::exception_ptr& error, const ServiceAddress& address);

// A service or cloud message made readable: a JSON list or map of errors
// inside it becomes its "message" texts.
std::string readable_message(const std::string& message);

}  // namespace vyn_sync::cli
