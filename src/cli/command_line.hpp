// The command grammar of sync-cli beside its option interface: a command in
// words first ("sync-cli status", "sync-cli checkin P -m TEXT"), then its
// operands and options in any order. A command line whose first word starts
// with "-" (or that is empty) is the option interface's (options.hpp).
// Thread-safety: pure functions over immutable tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyn_sync::cli {

inline constexpr const char* COMMAND_PROGRAM_NAME = "sync-cli";

struct CommandOptionSpec {
  const char* name;        // "--message"
  const char* short_name;  // "-m", or nullptr
  const char* metavar;     // nullptr for a flag
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* operands;  // usage text of the operands, "" when none
  int min_operands;
  int max_operands;  // -1: any number
  const char* summary;
  std::vector<CommandOptionSpec> options;  // beside the common ones (--json, --host, --port, --help)
};

const std::vector<CommandSpec>& command_specs();
const CommandSpec* find_command(const std::string& name);

struct ParsedCommand {
  enum class Outcome { run, help, usage_error };
  Outcome outcome = Outcome::run;
  const CommandSpec* spec = nullptr;  // null for a usage error before the command was known
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // option name -> its value ("" for a flag)
  bool json = false;
  std::string host;
  int port = 0;
  std::string error;  // for usage_error: which word is wrong

  bool has(const std::string& option) const { return values.count(option) > 0; }
  std::string value(const std::string& option, const std::string& otherwise = "") const;
};

// Whether `arguments` use the command grammar: the first one is a word.
bool is_command_line(const std::vector<std::string>& arguments);

// `arguments` excludes the program name; the first is the command.
ParsedCommand parse_command(const std::vector<std::string>& arguments);

// "usage: sync-cli COMMAND [OPTIONS]" and the list of commands.
std::string commands_help_text();
// One command's usage, summary and options.
std::string command_help_text(const CommandSpec& spec);
std::string command_usage_line(const CommandSpec& spec);

}  // namespace vyn_sync::cli
