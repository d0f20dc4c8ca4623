// The command line of sync-cli: its options, their aliases and help texts,
// and the parser (long options only; an unambiguous prefix of a long option
// is accepted).
// Thread-safety: parsing uses getopt_long's process-wide state; call it from
// one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/service/contract/ipc_constants.hpp"

namespace vyn_sync::cli {

inline constexpr const char* PROGRAM_NAME = "sync-client-cli";
inline constexpr const char* PROGRAM_DESCRIPTION = "Configure and control the local sync client service.";

// What the user asked for. An optional is "not given"; an empty text given
// on the command line is still given.
struct CliOptions {
  std::string host = DEFAULT_IPC_HOST;
  int port = DEFAULT_IPC_PORT;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> url;
  std::optional<int> sync_frequency;
  std::optional<int> bandwidth_limit;  // KiB per second
  std::optional<std::string> local_path;
  bool sync_now = false;
  bool status = false;
  std::optional<std::string> lock_project;
  std::optional<std::string> unlock_project;
  std::optional<std::string> checkin_project;
  std::string lock_message;
  std::string unlock_message;
  std::string checkin_message;
  std::string checkout_version;
  std::optional<std::string> discard_checkout;
  std::optional<std::string> open_path_project;
  std::string open_path_version;
  std::string fallback_path;
  bool show_checkouts = false;
  bool show_settings = false;
  bool json = false;
  bool check_uninstall_safe = false;
  bool wait = false;            // with sync_now: wait until that sync ends
  bool password_stdin = false;  // the password is the first line of standard input
  bool history = false;
  // Sign-in check through the service, with an authenticator code.
  bool sign_in = false;
  std::optional<std::string> mfa_code;
  // The sync selection: every project, or a comma-separated id list.
  bool select_all_projects = false;
  std::optional<std::string> select_projects;
  // The version policy: "all", "last_n" or "updated_after_time".
  std::optional<std::string> version_policy;
  std::optional<int> last_n_versions;
  std::optional<std::string> updated_after;
  bool delete_older_versions = false;
  bool list_projects = false;
  bool version = false;  // print the release version and exit
};

struct ParsedCommandLine {
  enum class Outcome { run, help, usage_error };
  Outcome outcome = Outcome::run;
  CliOptions options;
  std::string error;  // for usage_error: what was wrong
};

// `arguments` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// "usage: sync-client-cli [-h] [--host HOST] ..." wrapped to 80 columns.
std::string usage_text();
// The usage, the description and one entry per option with its help text.
std::string help_text();

}  // namespace vyn_sync::cli
