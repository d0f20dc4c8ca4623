// The commands in words: each one calls the service through the client and
// answers with sentences and tables, or with typed JSON under --json (one
// document; JSON lines for a stream of events).
// Failures are thrown and turned into a message and an exit status by
// command_failures.hpp.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/command_line.hpp"
#include "cli/run.hpp"
#include "vyn_sync/service/client/client.hpp"

namespace vyn_sync::cli {

using Json = nlohmann::ordered_json;

struct CommandContext {
  const ParsedCommand& command;
  SyncServiceClient& client;
  CliStreams& streams;

  // Prints `document` as JSON with --json, else `text`.
  void answer(const Json& document, const std::string& text) const;
};

// Runs a parsed command that is not "help"; returns its exit status.
int run_command(const ParsedCommand& command, CliStreams& streams);

// One function per command group; each returns the exit status.
int run_status_command(const CommandContext& context);
int run_sync_command(const CommandContext& context);
int run_history_command(const CommandContext& context);
int run_projects_command(const CommandContext& context);
int run_select_command(const CommandContext& context);
int run_policy_command(const CommandContext& context);
int run_checkouts_command(const CommandContext& context);
int run_project_command(const CommandContext& context);  // checkout, checkin, discard, lock, unlock, open
int run_sign_in_command(const CommandContext& context);
int run_sign_out_command(const CommandContext& context);
int run_settings_command(const CommandContext& context);
int run_events_command(const CommandContext& context);
int run_doctor_command(const CommandContext& context);
int run_version_command(const CommandContext& context);

// The version policy as the service keeps it, typed: {"version_policy",
// "last_n_versions", "updated_after", "delete_older_versions"}.
Json policy_document(const Json& service_policy);
// "the newest 3 versions of each project".
std::string policy_sentence(const Json& policy);
// An integer field however the service typed it; 0 when missing.
std::int64_t integer_field(const Json& map, const char* key);

// A number text as a JSON number ("7" -> 7), anything else as it is.
Json number_if_numeric(const std::string& text);

}  // namespace vyn_sync::cli
