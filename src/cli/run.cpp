/*
 * Takes one invocation from its arguments to an exit code. run sends the arguments either to the
 * command form, which answers help itself and passes the rest to run_command, or to the option
 * form. In the option form help, usage errors, the version and the uninstall check are settled
 * first, and what remains goes through run_reporting_failures, which turns exceptions into
 * messages and exit codes around run_service_actions.
 */
#include "cli/run.hpp"

#include <algorithm>

#include "cli/actions.hpp"
#include "cli/command_failures.hpp"
#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/result_printing.hpp"
#include "cli/sync_wait.hpp"
#include "cli/uninstall_check.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/release_version.hpp"

namespace vyn_sync::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_INVALID_INPUT = 2;

// The first line of standard input, without its line ending; blanks inside
// and around a password are kept.
std::string read_password_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  // getline drops only the "\n", so input with Windows line endings would leave a "\r" at the end
  // of the password. The emptiness test comes after this, so a line holding nothing but "\r" is
  // refused like an empty one or an end of input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw InvalidArgument("--password-stdin read no password from standard input.");
  return line;
}

// Takes the options by value because the password read from standard input is stored in them
// before run_actions uses them.
int run_service_actions(CliOptions options, CliStreams& streams) {
  if (options.password_stdin) options.password = read_password_line(streams.in);
  ServiceClientOptions client_options;
  client_options.host = options.host;
  client_options.port = options.port;
  client_options.create_missing_token = false;
  SyncServiceClient client(client_options);
  auto result = run_actions(options, client);
  // Nothing is written before run_actions has returned, so an exception from it leaves standard
  // output empty. The flush brings the answers out before the error line and before a wait that
  // may be long.
  streams.out << format_result(result, options.json) << std::flush;
  // The answers are printed (they say what was done); the exit status says it did not all happen.
  auto unfinished = unfinished_action_error(result);
  if (!unfinished.empty()) streams.err << unfinished << "\n";
  int code = unfinished.empty() ? EXIT_OK : EXIT_FAILED;
  // An unfinished action does not cancel the wait; its code is kept and combined with the result
  // of the wait below.
  if (!options.wait) return code;
  // With --json standard output holds one JSON document; progress goes beside it.
  auto display = options.json ? make_progress_display(streams.err, streams.err_is_terminal)
                              : make_progress_display(streams.out, streams.out_is_terminal);
  // The larger code wins, so a sync that ends well (0) cannot hide an action that did not finish
  // (1).
  return std::max(code, wait_for_sync_until_interrupted(client, *display, streams.err));
}

// Exceptions derived from std::exception end here. The specific handlers must stay above the
// general one, which would otherwise catch them first. Handlers without a return of their own fall
// through to EXIT_FAILED at the end.
int run_reporting_failures(const CliOptions& options, CliStreams& streams) {
  try {
    return run_service_actions(options, streams);
  } catch (const ServiceConnectionError& error) {
    streams.err << "Could not reach sync service: " << error.what() << "\n";
    // The first line stays as scripts know it; the second says what to do.
    if (error.reason() == ServiceConnectionError::Reason::token_unreadable)
      streams.err << "  Only members of the group " << SERVICE_GROUP << " may use the service: sudo usermod -aG "
                  << SERVICE_GROUP << " \"$USER\", then log in again.\n";
  } catch (const ServiceRequestError& error) {
    streams.err << error.what() << "\n";
  } catch (const ServiceAnswerError& error) {
    streams.err << error.what() << "\n";
    return EXIT_INVALID_INPUT;
  } catch (const InvalidArgument& error) {
    streams.err << error.what() << "\n";
    return EXIT_INVALID_INPUT;
  } catch (const std::exception& error) {
    streams.err << error.what() << "\n";
  }
  return EXIT_FAILED;
}

// "-status" is a slip for "--status"; the usage above does not say so.
std::string single_dash_hint(const std::vector<std::string>& arguments) {
  // The length test skips "-" and short options such as "-h", and the second character skips
  // "--status". For "-status" the hint puts one more dash in front to suggest "--status", and
  // drops the dash to name the command "status".
  for (const auto& argument : arguments) {
    if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-')
      return std::string(COMMAND_PROGRAM_NAME) + ": options start with \"--\": did you mean -" + argument +
             "? (or the command " + argument.substr(1) + "; sync-cli help lists them)";
  }
  return "";
}

int run_command_line(const std::vector<std::string>& arguments, CliStreams& streams) {
  auto parsed = parse_command(arguments);
  if (parsed.outcome == ParsedCommand::Outcome::usage_error) {
    streams.err << COMMAND_PROGRAM_NAME << ": " << parsed.error << "\n";
    // The spec may be null on a usage error, as there need not be a known command whose usage
    // could be shown.
    if (parsed.spec) streams.err << command_usage_line(*parsed.spec);
    return EXIT_USAGE;
  }
  if (parsed.outcome == ParsedCommand::Outcome::help) {
    streams.out << command_help_text(*parsed.spec);
    return EXIT_OK;
  }
  if (std::string(parsed.spec->name) == "help") {
    // A null topic can mean that no name was given or that the name is unknown. The operand test
    // below tells them apart: the first prints the general help, the second is a usage error.
    const auto* topic = parsed.operands.empty() ? nullptr : find_command(parsed.operands[0]);
    if (!parsed.operands.empty() && !topic) {
      streams.err << COMMAND_PROGRAM_NAME << ": help: unknown command \"" << parsed.operands[0] << "\"\n";
      return EXIT_USAGE;
    }
    streams.out << (topic ? command_help_text(*topic) : commands_help_text());
    return EXIT_OK;
  }
  return run_command(parsed, streams);
}

}  // namespace

int run(const std::vector<std::string>& arguments, CliStreams streams) {
  if (is_command_line(arguments)) return run_command_line(arguments, streams);
  auto parsed = parse_command_line(arguments);
  if (parsed.outcome == ParsedCommandLine::Outcome::help) {
    streams.out << help_text();
    return EXIT_OK;
  }
  if (parsed.outcome == ParsedCommandLine::Outcome::usage_error) {
    streams.err << usage_text() << PROGRAM_NAME << ": error: " << parsed.error << "\n";
    auto hint = single_dash_hint(arguments);
    if (!hint.empty()) streams.err << hint << "\n";
    return EXIT_INVALID_INPUT;
  }
  if (parsed.options.version) {
    streams.out << "sync-cli " << release_version() << "\n";
    return EXIT_OK;
  }
  // The exit codes of this check are returned as they are. It runs outside run_reporting_failures,
  // so an exception from it would not be turned into a message here.
  if (parsed.options.check_uninstall_safe)
    return check_uninstall_safe(ServicePaths::default_paths(), streams.out, streams.err);
  return run_reporting_failures(parsed.options, streams);
}

}  // namespace vyn_sync::cli
