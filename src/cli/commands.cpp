/*
 * Runs one parsed command: looks up the function for its name, hands it references to the command,
 * a service client and the output streams, and returns its exit status. What a command function
 * throws is caught in run_command, printed on the error stream and turned into an exit status, so
 * those functions can simply let failures escape.
 */
#include "cli/commands.hpp"

#include <functional>
#include <map>

#include "cli/command_failures.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync::cli {

namespace {

using Runner = int (*)(const CommandContext&);

// at() throws for a name without an entry; run_command calls this inside its try, so that also
// ends as a message and an exit status.
Runner runner_of(const std::string& name) {
  static const std::map<std::string, Runner> runners = {
      {"status", run_status_command},       {"sync", run_sync_command},        {"history", run_history_command},
      {"projects", run_projects_command},   {"select", run_select_command},    {"policy", run_policy_command},
      {"checkouts", run_checkouts_command}, {"checkout", run_project_command}, {"checkin", run_project_command},
      {"discard", run_project_command},     {"lock", run_project_command},     {"unlock", run_project_command},
      {"open", run_project_command},        {"sign-in", run_sign_in_command},  {"sign-out", run_sign_out_command},
      {"settings", run_settings_command},   {"events", run_events_command},    {"doctor", run_doctor_command},
      {"version", run_version_command},
  };
  return runners.at(name);
}

}  // namespace

void CommandContext::answer(const Json& document, const std::string& text) const {
  if (command.json) {
    streams.out << json_text(document, 2) << "\n";
  } else {
    streams.out << text;
  }
  streams.out.flush();
}

Json number_if_numeric(const std::string& text) {
  // With at most 15 digits stoll cannot overflow. "007" becomes 7, while "-5", "1.5" and an empty
  // text stay strings.
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) return text;
  return std::stoll(text);
}

// command.spec must not be null, which it can be after a usage error.
int run_command(const ParsedCommand& command, CliStreams& streams) {
  ServiceClientOptions options;
  options.host = command.host;
  options.port = command.port;
  options.create_missing_token = false;
  SyncServiceClient client(options);
  CommandContext context{command, client, streams};
  try {
    return runner_of(command.spec->name)(context);
  } catch (...) {
    auto failure = failure_of(std::current_exception(), {command.host, command.port, client.token_path().string()});
    streams.err << failure.message << "\n";
    return failure.exit_code;
  }
}

}  // namespace vyn_sync::cli
