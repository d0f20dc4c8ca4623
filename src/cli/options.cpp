/*
 * Parses the command line and writes the usage and help texts, all from one option table.
 * parse_command_line first spells out shortened option names that need it, then hands the words to
 * getopt_long, which returns a code that leads back to a table row and its setter. Rules that span
 * several options are checked once all words are read. A refusal travels as a UsageError up to
 * parse_command_line, which turns it into an outcome with a message, so callers see no exception
 * for bad input.
 */
#include "cli/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace vyn_sync::cli {

namespace {

// Carries the message for the user; parse_command_line catches this type alone, so other
// exceptions pass through to its caller.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Apply = void (*)(CliOptions&, const std::string& value);

// One row feeds the getopt table, the prefix matching, the refusal messages and the help. Names
// keep their leading "--", which getopt_table strips. Whether metavar is null decides if the
// option takes a value, so it is more than help wording.
struct OptionSpec {
  const char* name;
  const char* alias;    // nullptr when none
  const char* metavar;  // nullptr for a flag
  const char* help;     // nullptr: not listed in the help
  Apply apply;
};

// Accepts a whole decimal int with an optional sign. Range limits are left to the callers: --port
// checks its own in the table, --last-n-versions in check_version_policy.
int parse_int(const std::string& option, const std::string& value) {
  int number = 0;
  // from_chars takes a minus sign but no plus, so a leading '+' is stepped over: "+5" gives 5.
  const char* begin = value.data() + (value.starts_with('+') ? 1 : 0);
  auto [end, error] = std::from_chars(begin, value.data() + value.size(), number);
  // from_chars stops quietly at the first foreign character, so "12x" would pass as 12 without the
  // end check. A number too large for int is reported through `error`.
  if (value.empty() || error != std::errc() || end != value.data() + value.size())
    throw UsageError("argument " + option + ": invalid int value: '" + value + "'");
  return number;
}

// The options in help order; the index of an entry is its getopt code - FIRST_CODE.
const std::vector<OptionSpec>& option_specs() {
  // Built once and never changed, so the OptionSpec pointers handed out by options_matching stay
  // valid for the rest of the run.
  static const std::vector<OptionSpec> specs = {
      {"--host", nullptr, "HOST", "Service IPC host.", [](CliOptions& o, const std::string& v) { o.host = v; }},
      {"--port", nullptr, "PORT", "Service IPC port.",
       [](CliOptions& o, const std::string& v) {
         o.port = parse_int("--port", v);
         // Refused here, not later as a malformed URL.
         if (o.port < 1 || o.port > 65535) throw UsageError("argument --port: not a port (1 to 65535): '" + v + "'");
       }},
      {"--username", nullptr, "USERNAME", "Username to save in service settings.",
       [](CliOptions& o, const std::string& v) { o.username = v; }},
      {"--password", nullptr, "PASSWORD", "Password to save in service credentials.",
       [](CliOptions& o, const std::string& v) { o.password = v; }},
      {"--password-stdin", nullptr, nullptr,
       "Read the password to save from the first line of standard input (keeps it out of the process list).",
       [](CliOptions& o, const std::string&) { o.password_stdin = true; }},
      {"--sign-in", nullptr, nullptr,
       "Check the sign-in of the saved (or given) username, password and URL through the service; on success "
       "the service keeps the session.",
       [](CliOptions& o, const std::string&) { o.sign_in = true; }},
      {"--mfa-code", nullptr, "MFA_CODE", "Code from the authenticator app, answering the MFA step of --sign-in.",
       [](CliOptions& o, const std::string& v) { o.mfa_code = v; }},
      {"--url", "--api-url", "URL", "Sync API URL to save in service settings.",
       [](CliOptions& o, const std::string& v) { o.url = v; }},
      {"--sync-frequency", "--sync-interval", "SYNC_FREQUENCY", "Background sync interval in minutes.",
       [](CliOptions& o, const std::string& v) { o.sync_frequency = parse_int("--sync-frequency", v); }},
      {"--bandwidth-limit", "--bwlimit", "KIB_PER_SECOND",
       "Cap on all downloads and check-in uploads together, in KiB per second (0: no cap).",
       [](CliOptions& o, const std::string& v) { o.bandwidth_limit = parse_int("--bandwidth-limit", v); }},
      {"--local-path", nullptr, "LOCAL_PATH", "Local storage directory for sync files.",
       [](CliOptions& o, const std::string& v) { o.local_path = v; }},
      {"--list-projects", nullptr, nullptr, "Print the projects the account can sync, with their ids.",
       [](CliOptions& o, const std::string&) { o.list_projects = true; }},
      {"--select-all-projects", nullptr, nullptr, "Sync every project of the account.",
       [](CliOptions& o, const std::string&) { o.select_all_projects = true; }},
      {"--select-projects", nullptr, "PROJECT_IDS", "Sync only these projects (ids separated by commas).",
       [](CliOptions& o, const std::string& v) { o.select_projects = v; }},
      {"--version-policy", nullptr, "POLICY",
       "Versions to keep of each synced project: all, last_n or updated_after_time.",
       [](CliOptions& o, const std::string& v) { o.version_policy = v; }},
      {"--last-n-versions", nullptr, "N", "With --version-policy last_n: how many of the newest (default 3).",
       [](CliOptions& o, const std::string& v) { o.last_n_versions = parse_int("--last-n-versions", v); }},
      {"--updated-after", nullptr, "TIME",
       "With --version-policy updated_after_time: the UTC time, e.g. 2024-01-31T00:00:00Z.",
       [](CliOptions& o, const std::string& v) { o.updated_after = v; }},
      {"--delete-older-versions", nullptr, nullptr,
       "With --version-policy: delete stored versions the policy no longer keeps.",
       [](CliOptions& o, const std::string&) { o.delete_older_versions = true; }},
      {"--sync-now", nullptr, nullptr, "Ask the service to start a sync immediately.",
       [](CliOptions& o, const std::string&) { o.sync_now = true; }},
      {"--wait", nullptr, nullptr,
       "With --sync-now: wait until that sync ends, showing its progress; exit 1 when it fails.",
       [](CliOptions& o, const std::string&) { o.wait = true; }},
      {"--status", nullptr, nullptr, "Print current service status.",
       [](CliOptions& o, const std::string&) { o.status = true; }},
      {"--history", nullptr, nullptr, "Print the sync history.",
       [](CliOptions& o, const std::string&) { o.history = true; }},
      {"--lock-project", "--checkout-project", "LOCK_PROJECT",
       "Acquire a PROJECT lock before editing and report latest version state.",
       [](CliOptions& o, const std::string& v) { o.lock_project = v; }},
      {"--unlock-project", nullptr, "UNLOCK_PROJECT", "Release a PROJECT lock without uploading checkout changes.",
       [](CliOptions& o, const std::string& v) { o.unlock_project = v; }},
      {"--checkin-project", nullptr, "CHECKIN_PROJECT", "Upload checkout changes and release the PROJECT lock.",
       [](CliOptions& o, const std::string& v) { o.checkin_project = v; }},
      {"--lock-message", nullptr, "LOCK_MESSAGE", "Optional message stored with the PROJECT lock.",
       [](CliOptions& o, const std::string& v) { o.lock_message = v; }},
      {"--unlock-message", nullptr, "UNLOCK_MESSAGE", "Optional unlock message placeholder for future API support.",
       [](CliOptions& o, const std::string& v) { o.unlock_message = v; }},
      {"--checkin-message", nullptr, "CHECKIN_MESSAGE",
       "Commit message used when creating a LOCAL_CLIENT project version.",
       [](CliOptions& o, const std::string& v) { o.checkin_message = v; }},
      {"--checkout-version", nullptr, "CHECKOUT_VERSION",
       "Project version id to check out; defaults to latest when omitted.",
       [](CliOptions& o, const std::string& v) { o.checkout_version = v; }},
      {"--discard-checkout", nullptr, "DISCARD_CHECKOUT",
       "Discard a local checkout and unlock the project without upload.",
       [](CliOptions& o, const std::string& v) { o.discard_checkout = v; }},
      {"--open-path-project", nullptr, "OPEN_PATH_PROJECT",
       "Resolve the path to open for a project/version considering checkout state.",
       [](CliOptions& o, const std::string& v) { o.open_path_project = v; }},
      {"--open-path-version", nullptr, "OPEN_PATH_VERSION", "Version id used with --open-path-project.",
       [](CliOptions& o, const std::string& v) { o.open_path_version = v; }},
      {"--fallback-path", nullptr, "FALLBACK_PATH", "Fallback path used with --open-path-project.",
       [](CliOptions& o, const std::string& v) { o.fallback_path = v; }},
      {"--show-checkouts", nullptr, nullptr, "Print active checkout states.",
       [](CliOptions& o, const std::string&) { o.show_checkouts = true; }},
      {"--show-settings", "--get-settings", nullptr, "Print current non-secret settings and service file paths.",
       [](CliOptions& o, const std::string&) { o.show_settings = true; }},
      {"--json", nullptr, nullptr, "Print machine-readable JSON output.",
       [](CliOptions& o, const std::string&) { o.json = true; }},
      {"--check-uninstall-safe", nullptr, nullptr, nullptr,
       [](CliOptions& o, const std::string&) { o.check_uninstall_safe = true; }},
      {"--version", nullptr, nullptr, "Print the version of sync-cli and exit.",
       [](CliOptions& o, const std::string&) { o.version = true; }},
  };
  return specs;
}

// Lies above every character value, so a row's code cannot be mistaken for 'h', ':' or '?', and an
// optopt below it can be told apart as a short option's letter.
constexpr int FIRST_CODE = 256;

// The options added beside the original set. A prefix that the original
// options alone would read one way keeps meaning that option, so scripts
// written against them ("--pass", "--d") still work.
bool added_option(const OptionSpec& spec) {
  // An option missing from this list counts as an original one. Adding a row to the table without
  // adding it here can therefore make a prefix ambiguous that used to resolve.
  static const std::vector<std::string> ADDED = {"--password-stdin",
                                                 "--sign-in",
                                                 "--mfa-code",
                                                 "--list-projects",
                                                 "--select-all-projects",
                                                 "--select-projects",
                                                 "--version-policy",
                                                 "--last-n-versions",
                                                 "--updated-after",
                                                 "--delete-older-versions",
                                                 "--wait",
                                                 "--history",
                                                 "--version"};
  return std::find(ADDED.begin(), ADDED.end(), spec.name) != ADDED.end();
}

// The options whose name or alias starts with `name`, each once; the exact
// match alone when there is one.
std::vector<const OptionSpec*> options_matching(const std::string& name) {
  std::vector<const OptionSpec*> matches;
  for (const auto& spec : option_specs()) {
    for (const char* candidate : {spec.name, spec.alias}) {
      // Returns at once, dropping prefix matches gathered so far: "--password" means that option
      // even though "--password-stdin" starts with it too.
      if (candidate && name == candidate) return {&spec};
      // The search keeps a row from counting twice when both its spellings fit: "--b" fits
      // "--bandwidth-limit" and "--bwlimit" but yields one match.
      if (candidate && std::string(candidate).starts_with(name) &&
          std::find(matches.begin(), matches.end(), &spec) == matches.end())
        matches.push_back(&spec);
    }
  }
  return matches;
}

// The original option a prefix stands for when it matches exactly one of
// them and some added ones; nullptr otherwise (getopt then decides).
const OptionSpec* original_option_of_prefix(const std::string& name) {
  // For "--pass" the matches are --password and the added --password-stdin, so --password is
  // returned. For "--sel" both matches are added options, so the result is nullptr and the prefix
  // stays ambiguous.
  auto matches = options_matching(name);
  // "--help" is an original option that is not in the table.
  if (matches.size() < 2 || std::string("--help").starts_with(name)) return nullptr;
  const OptionSpec* original = nullptr;
  for (const auto* spec : matches) {
    if (added_option(*spec)) continue;
    // Two original options share the prefix, so it was ambiguous without the added ones as well.
    if (original) return nullptr;
    original = spec;
  }
  return original;
}

// Spells out prefixes of the original options that the added ones made
// ambiguous; values of options are left as they stand.
void resolve_original_prefixes(std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    auto& word = arguments[i];
    // Words after a bare "--" are not options. The test must come before the matching, since "--"
    // is a prefix of every name.
    if (word == "--") return;
    if (!word.starts_with("--")) continue;
    auto equals = word.find('=');
    auto name = word.substr(0, equals);
    auto matches = options_matching(name);
    // A lone match is looked up too, although its word is not rewritten: its metavar is needed
    // below to know whether a value follows.
    const OptionSpec* option = matches.size() == 1 ? matches[0] : original_option_of_prefix(name);
    if (!option) continue;
    // Keeps an attached value: "--pass=x" becomes "--password=x".
    if (matches.size() > 1) word = option->name + (equals == std::string::npos ? "" : word.substr(equals));
    // Without this skip a value that looks like a prefix would be rewritten: in "--username
    // --pass" the second word is the user name.
    if (option->metavar && equals == std::string::npos) ++i;  // the next word is its value
  }
}

std::vector<option> getopt_table() {
  std::vector<option> table;
  const auto& specs = option_specs();
  for (size_t i = 0; i < specs.size(); ++i) {
    int has_arg = specs[i].metavar ? required_argument : no_argument;
    int code = FIRST_CODE + static_cast<int>(i);
    // getopt_long wants names without the dashes, hence the + 2. The pointer leads into a string
    // literal, so it outlives the returned table.
    table.push_back({specs[i].name + 2, has_arg, nullptr, code});
    // The alias shares the code, so both spellings reach the same setter.
    if (specs[i].alias) table.push_back({specs[i].alias + 2, has_arg, nullptr, code});
  }
  // Uses the same code as the short "-h", so one branch in parse_or_throw serves both.
  table.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long finds the end of the table by this all-zero row.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// Why getopt refused `argument`: an ambiguous prefix, a flag given a value,
// or an option nobody knows.
std::string refusal(const std::string& argument) {
  // Without '=', find gives npos and the name is the whole argument.
  auto name = argument.substr(0, argument.find('='));
  std::vector<const OptionSpec*> matches;
  std::string names;
  for (const auto& spec : option_specs()) {
    for (const char* candidate : {spec.name, spec.alias}) {
      if (!candidate || !name.starts_with("--") || !std::string(candidate).starts_with(name)) continue;
      // `matches` counts rows while `names` lists every fitting spelling, so an option and its
      // alias alone are not reported as ambiguous.
      if (std::find(matches.begin(), matches.end(), &spec) == matches.end()) matches.push_back(&spec);
      names += (names.empty() ? "" : ", ") + std::string(candidate);
    }
  }
  if (matches.size() > 1) return "ambiguous option: " + name + " could match " + names;
  // The name differs from the argument only when '=' was present: "--json=1" gives "argument
  // --json: ignored explicit argument '1'".
  if (matches.size() == 1 && name != argument)
    return "argument " + std::string(matches[0]->name) + ": ignored explicit argument '" +
           argument.substr(name.size() + 1) + "'";
  return "unrecognized arguments: " + argument;
}

void check_version_policy(const CliOptions& options) {
  // With no policy given, options that only refine one are refused instead of being silently
  // dropped.
  if (!options.version_policy) {
    if (options.last_n_versions || options.updated_after || options.delete_older_versions)
      throw UsageError(
          "arguments --last-n-versions, --updated-after, --delete-older-versions: only allowed with "
          "--version-policy");
    return;
  }
  const auto& policy = *options.version_policy;
  if (policy != "all" && policy != "last_n" && policy != "updated_after_time")
    throw UsageError("argument --version-policy: invalid choice: '" + policy +
                     "' (choose from 'all', 'last_n', 'updated_after_time')");
  // Applies under any policy. Leaving the count out is accepted, also for last_n, and the optional
  // then stays empty.
  if (options.last_n_versions && *options.last_n_versions < 1)
    throw UsageError("argument --last-n-versions: must be 1 or more");
  // value_or folds "not given" and "given as empty text" into one case; neither names a time.
  if (policy == "updated_after_time" && options.updated_after.value_or("").empty())
    throw UsageError("argument --version-policy: updated_after_time needs --updated-after TIME");
}

// Runs after the last word is read, so the order of options on the command line does not matter.
// The optionals are tested for presence, so an empty --password "" still conflicts with
// --password-stdin.
void check_combinations(const CliOptions& options) {
  if (options.password_stdin && options.password)
    throw UsageError("argument --password-stdin: not allowed with argument --password");
  if (options.wait && !options.sync_now) throw UsageError("argument --wait: only allowed with --sync-now");
  if (options.mfa_code && !options.sign_in) throw UsageError("argument --mfa-code: only allowed with --sign-in");
  if (options.select_all_projects && options.select_projects)
    throw UsageError("argument --select-projects: not allowed with argument --select-all-projects");
  check_version_policy(options);
}

// Expects argv to hold the program name first and a null pointer last. Fills `help` and returns
// early when help is asked for; throws UsageError on bad input.
CliOptions parse_or_throw(std::vector<char*>& argv, bool& help) {
  auto table = getopt_table();
  CliOptions options;
  optind = 0;  // full re-initialisation of getopt's state
  // Stops getopt from printing its own messages to standard error; refusals are reported through
  // UsageError instead.
  opterr = 0;
  int code = 0;
  // The closing null pointer is not an argument.
  int argc = static_cast<int>(argv.size()) - 1;
  int current = 1;  // the word getopt reads: it stays put inside "-abc", so a refusal must not name the word before
  // The leading ':' in the short option string makes getopt return ':' for a missing value, apart
  // from '?' for an unknown option.
  while ((code = getopt_long(argc, argv.data(), ":h", table.data(), nullptr)) != -1) {
    // Words after the help option are not read and combinations are not checked, but an error in
    // an earlier word has already been thrown.
    if (code == 'h') {
      help = true;
      return options;
    }
    if (code == ':') {
      // A flag given "=value" lands here with some getopt_long builds (elsewhere it is '?'):
      // answer it the same way everywhere.
      if (optopt < FIRST_CODE || !option_specs()[optopt - FIRST_CODE].metavar)
        throw UsageError(refusal(argv[optind - 1]));
      throw UsageError("argument " + std::string(option_specs()[optopt - FIRST_CODE].name) + ": expected one argument");
    }
    if (code == '?') {
      bool short_option = optopt > 0 && optopt < FIRST_CODE;
      // With "-xh" as the first word, optind is still 1 at the unknown x and equals `current`, so
      // that word is named. With "-x" alone optind has moved on to 2, and the word is one back.
      throw UsageError(refusal(argv[short_option && optind == current ? current : optind - 1]));
    }
    // The special codes are handled above, so the code is a row index plus FIRST_CODE. optarg is
    // null for flags. An option given twice runs its setter twice, and the last value stays.
    option_specs()[code - FIRST_CODE].apply(options, optarg ? optarg : "");
    current = optind;
  }
  // No positional arguments are accepted, so whatever getopt leaves over is refused, all of it in
  // one message.
  if (optind < argc) {
    std::string rest;
    for (int i = optind; i < argc; ++i) rest += (rest.empty() ? "" : " ") + std::string(argv[i]);
    throw UsageError("unrecognized arguments: " + rest);
  }
  check_combinations(options);
  return options;
}

std::string invocation(const OptionSpec& spec, const char* name) {
  return spec.metavar ? std::string(name) + " " + spec.metavar : std::string(name);
}

// Appends `words` wrapped to 80 columns, continuation lines indented by `indent`.
void append_wrapped(std::string& out, size_t column, size_t indent, const std::string& words) {
  size_t start = 0;
  while (start < words.size()) {
    auto end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    auto word = words.substr(start, end - start);
    // The 1 is the joining space. A break is made only when the line already holds a word, so a
    // word too long for any line is written whole and runs past column 80.
    if (column > indent && column + 1 + word.size() > 80) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Steps over the space; after the last word it lands beyond the end and stops the loop.
    start = end + 1;
  }
}

std::string help_entry(const std::string& invocations, const std::string& help) {
  constexpr size_t HELP_COLUMN = 24;
  std::string entry = "  " + invocations;
  // At least two spaces must separate the columns. "--username USERNAME" with its indent takes 21
  // characters and fits; "--local-path LOCAL_PATH" takes 25, so its help starts on the next line.
  if (entry.size() + 2 <= HELP_COLUMN) {
    entry += std::string(HELP_COLUMN - entry.size(), ' ');
  } else {
    entry += "\n" + std::string(HELP_COLUMN, ' ');
  }
  append_wrapped(entry, HELP_COLUMN, HELP_COLUMN, help);
  return entry + "\n";
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  // Owns the characters that argv points to; getopt_long wants writable char pointers, which the
  // const arguments cannot give.
  std::vector<std::string> storage{PROGRAM_NAME};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<std::string> words(storage.begin() + 1, storage.end());
  resolve_original_prefixes(words);
  // Rewriting changes words but not their number, so they fit back behind the program name.
  std::copy(words.begin(), words.end(), storage.begin() + 1);
  std::vector<char*> argv;
  // Taken only after the copy above, because assigning a longer string may move its buffer and
  // leave an earlier pointer dangling.
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ParsedCommandLine parsed;
  try {
    bool help = false;
    parsed.options = parse_or_throw(argv, help);
    if (help) parsed.outcome = ParsedCommandLine::Outcome::help;
  } catch (const UsageError& error) {
    // The throw came before the assignment, so parsed.options still holds the defaults and none of
    // the words already read.
    parsed.outcome = ParsedCommandLine::Outcome::usage_error;
    parsed.error = error.what();
  }
  return parsed;
}

std::string usage_text() {
  std::string prefix = std::string("usage: ") + PROGRAM_NAME;
  std::string words = "[-h]";
  for (const auto& spec : option_specs()) {
    // A row with null help is accepted by the parser but left out here, as in help_text.
    if (spec.help) words += " [" + invocation(spec, spec.name) + "]";
  }
  // Keep each bracketed option whole when wrapping.
  std::string usage = prefix;
  // The prefix is 22 characters wide. "[-h]", host, port and username bring the line to 77;
  // password needs 22 more, so it opens the next line.
  size_t column = prefix.size();
  size_t start = 0;
  while (start < words.size()) {
    auto end = words.find(" [", start);
    if (end == std::string::npos) end = words.size();
    auto item = words.substr(start, end - start);
    if (column + 1 + item.size() > 80) {
      usage += "\n" + std::string(prefix.size(), ' ');
      column = prefix.size();
    }
    usage += " " + item;
    column += 1 + item.size();
    // Skips only the space, so the next item begins at its '['.
    start = end + 1;
  }
  return usage + "\n";
}

std::string help_text() {
  std::string text = usage_text() + "\n" + PROGRAM_DESCRIPTION + "\n\noptions:\n";
  text += help_entry("-h, --help", "show this help message and exit");
  for (const auto& spec : option_specs()) {
    if (!spec.help) continue;
    auto invocations = invocation(spec, spec.name);
    // The alias is shown with its value as well: "--url URL, --api-url URL".
    if (spec.alias) invocations += ", " + invocation(spec, spec.alias);
    text += help_entry(invocations, spec.help);
  }
  return text;
}

}  // namespace vyn_sync::cli
