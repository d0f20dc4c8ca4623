/*
 * Parses the command style of the command line and writes its help, both from one table of
 * commands. parse_command finds the table entry for the first word, then parse_words sorts the
 * remaining words into options and operands and checks them against that entry. Usage errors
 * travel inside as exceptions and reach the caller as an outcome with a text. Parsed commands and
 * lookups hold pointers into the tables, which are therefore static and never change after they
 * are built.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "vyn_sync/service/contract/ipc_constants.hpp"

namespace vyn_sync::cli {

namespace {

// Thrown by parse_words and parse_port and caught in parse_command, so it does not reach callers
// of this interface.
struct CommandUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const CommandOptionSpec MESSAGE_OPTION{"--message", "-m", "TEXT", "Message stored with the lock or the new version."};

// Accepted by every command in addition to its own options, and listed after them in its help.
const std::vector<CommandOptionSpec>& common_options() {
  static const std::vector<CommandOptionSpec> options = {
      {"--json", nullptr, nullptr, "Print the answer as JSON (typed values; JSON lines for streams)."},
      {"--host", nullptr, "HOST", "Service host (default 127.0.0.1)."},
      {"--port", nullptr, "PORT", "Service port (default 18765)."},
      {"--help", "-h", nullptr, "Show this help and exit."},
  };
  return options;
}

// The command's own options are searched before the common ones, so they would win if a name were
// used twice. The result points into the given spec or the static common list, or is null for an
// unknown word. A null short name has to be skipped, because a std::string cannot be compared with
// a null pointer.
const CommandOptionSpec* find_option(const CommandSpec& spec, const std::string& word) {
  for (const auto* list : {&spec.options, &common_options()}) {
    for (const auto& option : *list) {
      if (word == option.name || (option.short_name && word == option.short_name)) return &option;
    }
  }
  return nullptr;
}

int parse_port(const std::string& text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is not part of a number, so "80x" is caught by
  // comparing `end` with the end of the text. "70000" fits an int and is caught by the range test,
  // as are "0" and "-5".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    throw CommandUsageError("--port " + text + ": not a port number (1 to 65535)");
  return port;
}

// Options without a field of their own are stored under their long name, so -m and --message fill
// the same entry. A repeated option keeps its last value, and a flag is stored with an empty
// value: its presence is what counts.
void apply_option(const CommandOptionSpec& option, const std::string& value, ParsedCommand& parsed) {
  std::string name = option.name;
  if (name == "--json") {
    parsed.json = true;
  } else if (name == "--host") {
    parsed.host = value;
  } else if (name == "--port") {
    parsed.port = parse_port(value);
  } else {
    parsed.values[name] = value;
  }
}

// Options and operands may be mixed in any order. Words are handled from left to right and the
// first error ends the parse.
void parse_words(const std::vector<std::string>& arguments, ParsedCommand& parsed) {
  const auto& spec = *parsed.spec;
  bool operands_only = false;
  // Starts at 1 because word 0 is the command name, already resolved by parse_command.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const auto& word = arguments[i];
    // An empty word and a lone "-" are operands, and after "--" so is everything else, which
    // allows operands that begin with a dash.
    if (operands_only || word.empty() || word[0] != '-' || word == "-") {
      parsed.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      operands_only = true;
      continue;
    }
    auto equals = word.find('=');
    // Only long options can carry a value after "=". For "--port=80" the name is "--port" and
    // differs from the word, which is how an attached value is recognised below; without "=" the
    // two are equal. "-m=x" stays whole and is reported as unknown.
    auto name = word.starts_with("--") ? word.substr(0, equals) : word;
    const auto* option = find_option(spec, name);
    if (!option) throw CommandUsageError(std::string(spec.name) + ": unknown option \"" + name + "\"");
    // Returns before the operand count is checked, so "lock --help" works without a PROJECT.
    if (std::string(option->name) == "--help") {
      parsed.outcome = ParsedCommand::Outcome::help;
      return;
    }
    std::string value;
    // A metavar marks an option that needs a value; one without it is a flag.
    if (option->metavar) {
      if (name != word) {
        value = word.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next word is taken whatever it looks like, so "--message --json" stores "--json" as
        // the message. Advancing `i` keeps it from being read again as an option.
        value = arguments[++i];
      } else {
        throw CommandUsageError(std::string(spec.name) + ": option \"" + name + "\" needs a value (" + option->metavar +
                                ")");
      }
    } else if (name != word) {
      throw CommandUsageError(std::string(spec.name) + ": option \"" + name + "\" takes no value");
    }
    apply_option(*option, value, parsed);
  }
  auto count = static_cast<int>(parsed.operands.size());
  if (count < spec.min_operands)
    throw CommandUsageError(std::string(spec.name) + ": missing " + spec.operands + " (see sync-cli " + spec.name +
                            " --help)");
  // A negative maximum means no limit. Otherwise the operand at index max_operands is the first
  // one too many: with a maximum of 1 and the operands A and B, the message names B.
  if (spec.max_operands >= 0 && count > spec.max_operands)
    throw CommandUsageError(std::string(spec.name) + ": unexpected \"" + parsed.operands[spec.max_operands] + "\"");
}

// Leaves at least two blanks after the text. With width 12, a text of 10 characters still fits;
// one of 11 is followed by a line break and 12 blanks instead.
std::string padded(const std::string& text, size_t width) {
  return text.size() + 2 <= width ? text + std::string(width - text.size(), ' ')
                                  : text + "\n" + std::string(width, ' ');
}

// `words` wrapped to 80 columns, continuation lines indented by `indent`.
std::string wrapped(const std::string& words, size_t indent) {
  std::string text;
  // The first line is assumed to start at column `indent` already, so the caller must have written
  // that much before it. An indent of 28 leaves 52 characters a line.
  size_t column = indent;
  size_t start = 0;
  while (start < words.size()) {
    auto end = std::min(words.find(' ', start), words.size());
    auto word = words.substr(start, end - start);
    // A line is broken only when it already holds a word, so a word longer than the line is
    // printed whole rather than pushed down again and again.
    if (column > indent && column + 1 + word.size() > 80) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    start = end + 1;
  }
  return text;
}

std::string option_invocation(const CommandOptionSpec& option) {
  std::string text = option.short_name ? std::string(option.short_name) + ", " + option.name : option.name;
  return option.metavar ? text + " " + option.metavar : text;
}

}  // namespace

// Each entry gives name, operand text, least and greatest operand count (-1 for no limit), summary
// and options. Parsing and help both read this table, and its order is the order of the help list.
// Only the number of operands is checked from it, not their meaning: "policy last" passes here
// although its N is absent.
const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> specs = {
      {"status", "", 0, 0, "Service, sign-in, schedule, selection, policy, last sync, storage.", {}},
      {"sync",
       "",
       0,
       0,
       "Start a sync now.",
       {{"--wait", nullptr, nullptr, "Follow the sync to its end; exit 1 when it fails."}}},
      {"history", "[PROJECT]", 0, 1, "Stored versions, newest first (only PROJECT's when given).", {}},
      {"projects",
       "",
       0,
       0,
       "The projects the account can sync, with their ids.",
       {{"--cached", nullptr, nullptr, "Read the catalog the service keeps instead of asking the cloud."}}},
      {"select", "[all | PROJECT...]", 0, -1, "Show or set the sync selection: all, or project ids.", {}},
      {"policy",
       "[all | last N | after TIME]",
       0,
       2,
       "Show which versions of each project are kept, or set it.",
       {{"--delete-older", nullptr, nullptr, "Delete stored versions the policy no longer keeps."}}},
      {"checkouts", "", 0, 0, "The active checkouts and where their sandboxes are.", {}},
      {"checkout",
       "PROJECT",
       1,
       1,
       "Lock PROJECT and unpack a version into a sandbox to edit.",
       {{"--version", nullptr, "VERSION_ID", "The version to check out (default: the newest)."}, MESSAGE_OPTION}},
      {"checkin",
       "PROJECT",
       1,
       1,
       "Upload the sandbox's changes as a new version; release the lock.",
       {MESSAGE_OPTION}},
      {"discard", "PROJECT", 1, 1, "Drop the checkout without upload; release the lock.", {MESSAGE_OPTION}},
      {"lock", "PROJECT", 1, 1, "Take PROJECT's lock in the cloud without a checkout.", {MESSAGE_OPTION}},
      {"unlock", "PROJECT", 1, 1, "Release PROJECT's lock.", {MESSAGE_OPTION}},
      {"open",
       "PROJECT",
       1,
       1,
       "The path to open in the IDE: the checkout's or a stored one.",
       {{"--version", nullptr, "VERSION_ID", "The version wanted (default: the newest)."},
        {"--fallback", nullptr, "PATH", "The path to answer when there is none."}}},
      {"sign-in",
       "",
       0,
       0,
       "Sign in (password and MFA code asked for without echo).",
       {{"--username", nullptr, "EMAIL", "The account (default: the saved one)."},
        {"--url", nullptr, "URL", "The API URL of the deployment (default: the saved one)."},
        {"--password-stdin", nullptr, nullptr,
         "Read the password from the first line of standard input (and the MFA code from the second)."},
        {"--mfa-code", nullptr, "CODE", "The authenticator code (asked for when needed and on a terminal)."}}},
      {"sign-out", "", 0, 0, "Forget the signed-in user and its secrets.", {}},
      {"settings", "[KEY=VALUE...]", 0, -1, "Show the settings, or change the keys given.", {}},
      {"events",
       "",
       0,
       0,
       "What the service reports: syncs, locks, check-ins, sign-ins.",
       {{"--since", nullptr, "ID", "Start after this event id (default: only new events)."},
        {"--follow", nullptr, nullptr, "Keep printing events until interrupted."}}},
      {"doctor", "", 0, 0, "Check what the service needs, with a fix for each problem.", {}},
      {"version", "", 0, 0, "The version of sync-cli and of the running service.", {}},
      {"help", "[COMMAND]", 0, 1, "The list of commands, or one command's help.", {}},
  };
  return specs;
}

// Matches the full name only, without abbreviations, and returns null when there is none.
const CommandSpec* find_command(const std::string& name) {
  for (const auto& spec : command_specs()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// `option` is the long name with its dashes. `otherwise` is used only when the option is absent;
// one given with empty text returns that empty text.
std::string ParsedCommand::value(const std::string& option, const std::string& otherwise) const {
  auto it = values.find(option);
  return it == values.end() ? otherwise : it->second;
}

// Tells the two interfaces apart by the first word: "history --json" is a command, while "--help",
// an empty word or no words at all are not.
bool is_command_line(const std::vector<std::string>& arguments) {
  return !arguments.empty() && !arguments[0].empty() && arguments[0][0] != '-';
}

// Reports usage errors through the outcome instead of throwing them. `spec` is null when the
// command is unknown, so look at the outcome before using it; after an error, the other fields may
// be only partly filled.
ParsedCommand parse_command(const std::vector<std::string>& arguments) {
  ParsedCommand parsed;
  // The help texts of --host and --port spell out these defaults by hand, so a changed constant
  // needs a change there too.
  parsed.host = DEFAULT_IPC_HOST;
  parsed.port = DEFAULT_IPC_PORT;
  parsed.spec = arguments.empty() ? nullptr : find_command(arguments[0]);
  if (!parsed.spec) {
    parsed.outcome = ParsedCommand::Outcome::usage_error;
    parsed.error =
        "unknown command \"" + (arguments.empty() ? "" : arguments[0]) + "\" (sync-cli help lists the commands)";
    return parsed;
  }
  try {
    parse_words(arguments, parsed);
  } catch (const CommandUsageError& error) {
    parsed.outcome = ParsedCommand::Outcome::usage_error;
    parsed.error = error.what();
  }
  return parsed;
}

std::string command_usage_line(const CommandSpec& spec) {
  std::string line = std::string("usage: ") + COMMAND_PROGRAM_NAME + " " + spec.name;
  // The operand text is empty, not null, for commands without operands, so testing its first
  // character avoids a double blank.
  if (*spec.operands) line += std::string(" ") + spec.operands;
  return line + " [OPTIONS]\n";
}

std::string commands_help_text() {
  std::string text = std::string("usage: ") + COMMAND_PROGRAM_NAME + " COMMAND [ARGUMENTS] [OPTIONS]\n" + "       " +
                     COMMAND_PROGRAM_NAME + " --OPTION... (the option interface; sync-cli --help)\n\n" +
                     "Configure and control the local sync client service.\n\ncommands:\n";
  for (const auto& spec : command_specs()) text += "  " + padded(spec.name, 12) + spec.summary + "\n";
  return text + "\nEvery command takes --json, --host, --port and --help.\n";
}

std::string command_help_text(const CommandSpec& spec) {
  std::string text = command_usage_line(spec) + "\n" + spec.summary + "\n\noptions:\n";
  // Two blanks and a column of 26 make the 28 at which wrapped() expects the help text to begin;
  // change these numbers together.
  for (const auto* list : {&spec.options, &common_options()}) {
    for (const auto& option : *list)
      text += "  " + padded(option_invocation(option), 26) + wrapped(option.help, 28) + "\n";
  }
  return text;
}

}  // namespace vyn_sync::cli
