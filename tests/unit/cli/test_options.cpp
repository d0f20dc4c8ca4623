// sync-cli's command line: aliases, unambiguous prefixes, values and the
// usage errors a user meets.
#include <gtest/gtest.h>

#include "cli/options.hpp"

namespace vyn_sync::cli {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// Parses arguments that are meant to be valid. A different outcome is reported with the parser's
// own error text, and the options are still returned, since a fatal assertion cannot be used in a
// function that returns a value.
CliOptions parsed_options(const std::vector<std::string>& arguments) {
  auto parsed = parse_command_line(arguments);
  EXPECT_EQ(parsed.outcome, Outcome::run) << parsed.error;
  return parsed.options;
}

TEST(CliOptionsTest, DefaultsLeaveEverySettingUngiven) {
  auto options = parsed_options({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 18765);
  // These fields can tell "not given" from an empty or zero value, which the later tests rely on
  // when they pass "" and 0. Host and port differ: they carry usable defaults from the start.
  EXPECT_FALSE(options.username || options.password || options.url || options.sync_frequency || options.local_path);
  EXPECT_FALSE(options.lock_project || options.status || options.json || options.check_uninstall_safe);
}

TEST(CliOptionsTest, AliasesAndPrefixesReachTheSameOption) {
  // Mixes full aliases, shortened names and the "--name=value" form in one call. "--local=/srv/v"
  // shows that a prefix is resolved on the part before the equals sign, and "--check-un" that the
  // option left out of the help still parses.
  auto options = parsed_options({"--api-url", "https://a", "--sync-interval", "0", "--checkout-project", "p1",
                                 "--get-settings", "--stat", "--js", "--local=/srv/v", "--port=19000", "--check-un"});
  EXPECT_EQ(options.url, "https://a");
  // Zero has to arrive as a given value, not be mistaken for an option that was left out.
  EXPECT_EQ(options.sync_frequency, 0);
  EXPECT_EQ(options.lock_project, "p1");
  EXPECT_TRUE(options.show_settings);
  EXPECT_TRUE(options.status);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.local_path, "/srv/v");
  EXPECT_EQ(options.port, 19000);
  EXPECT_TRUE(options.check_uninstall_safe);
}

TEST(CliOptionsTest, ValuesMayBeEmptyOrLookLikeNegativeNumbers) {
  // "-5" begins with a dash and "" has no characters, yet each is consumed as the value of the
  // option before it.
  auto options = parsed_options({"--username", "", "--sync-frequency", "-5", "--lock-message", "--status"});
  EXPECT_EQ(options.username, "");
  EXPECT_EQ(options.sync_frequency, -5);
  EXPECT_EQ(options.lock_message, "--status");  // a value is taken as it stands
  // The word was used up as the lock message, so it must not switch on the status option as well.
  EXPECT_FALSE(options.status);
}

TEST(CliOptionsTest, AccountOptionsAreAdditive) {
  auto options =
      parsed_options({"--sign-in", "--mfa-code", " 123456 ", "--select-projects", "p1, p2", "--version-policy",
                      "last_n", "--last-n-versions", "2", "--delete-older-versions", "--list-projects"});
  EXPECT_TRUE(options.sign_in);
  // The parser hands the code over with its spaces; it does no trimming here. The project list
  // below likewise stays one unsplit string.
  EXPECT_EQ(options.mfa_code, " 123456 ");
  EXPECT_EQ(options.select_projects, "p1, p2");
  EXPECT_FALSE(options.select_all_projects);
  EXPECT_EQ(options.version_policy, "last_n");
  EXPECT_EQ(options.last_n_versions, 2);
  EXPECT_TRUE(options.delete_older_versions);
  EXPECT_TRUE(options.list_projects);
  // A prefix is enough here because "--select-projects" parts from it after "--select-".
  EXPECT_TRUE(parsed_options({"--select-all"}).select_all_projects);
}

TEST(CliOptionsTest, UsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each row pairs arguments with the exact message. The rows cover name lookup, missing or
  // malformed values, and rules between options, such as --wait needing --sync-now. An ambiguous
  // prefix lists aliases as well, so "--sync" names three candidates. "--help=x" is reported as
  // unrecognized, while "--status=yes" is reported as an ignored value.
  const std::vector<Case> cases = {
      {{"--sync"}, "ambiguous option: --sync could match --sync-frequency, --sync-interval, --sync-now"},
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--status", "extra", "words"}, "unrecognized arguments: extra words"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"--host"}, "argument --host: expected one argument"},
      {{"--port", "ten"}, "argument --port: invalid int value: 'ten'"},
      {{"--sync-frequency", "1.5"}, "argument --sync-frequency: invalid int value: '1.5'"},
      {{"--status=yes"}, "argument --status: ignored explicit argument 'yes'"},
      {{"--help=x"}, "unrecognized arguments: --help=x"},
      {{"--password", "a", "--password-stdin"}, "argument --password-stdin: not allowed with argument --password"},
      {{"--wait"}, "argument --wait: only allowed with --sync-now"},
      {{"--mfa-code", "123456"}, "argument --mfa-code: only allowed with --sign-in"},
      {{"--select-all-projects", "--select-projects", "p1"},
       "argument --select-projects: not allowed with argument --select-all-projects"},
      {{"--version-policy", "newest"},
       "argument --version-policy: invalid choice: 'newest' (choose from 'all', 'last_n', 'updated_after_time')"},
      {{"--version-policy", "last_n", "--last-n-versions", "0"}, "argument --last-n-versions: must be 1 or more"},
      {{"--version-policy", "updated_after_time"},
       "argument --version-policy: updated_after_time needs --updated-after TIME"},
      {{"--last-n-versions", "2"},
       "arguments --last-n-versions, --updated-after, --delete-older-versions: only allowed with --version-policy"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.arguments);
    // The expected message is printed on failure to show which row of the table broke.
    EXPECT_EQ(parsed.outcome, Outcome::usage_error) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(CliOptionsTest, PrefixesOfTheOriginalOptionsWinOverAddedOnes) {
  // "--pass" also starts "--password-stdin" and "--d" "--delete-older-versions",
  // options added later; the original ones keep their prefixes.
  auto options = parsed_options({"--pass", "s3cret", "--d", "p1"});
  EXPECT_EQ(options.password, "s3cret");
  EXPECT_EQ(options.discard_checkout, "p1");
  EXPECT_FALSE(options.password_stdin);
  // A value is never read as an option, and two original options stay ambiguous.
  EXPECT_EQ(parsed_options({"--username", "--pass"}).username, "--pass");
  // "--h" begins both --help and --host, so neither may be chosen.
  EXPECT_EQ(parse_command_line({"--h"}).outcome, Outcome::usage_error);
  // "--version" also begins "--version-policy"; an exact name is taken without counting longer
  // matches as ambiguous.
  EXPECT_TRUE(parsed_options({"--version"}).version);
}

TEST(CliOptionsTest, ARefusedShortOptionNamesTheWordItCameIn) {
  // Not the program's own name, and not the word before it.
  EXPECT_EQ(parse_command_line({"-status"}).error, "unrecognized arguments: -status");
  EXPECT_EQ(parse_command_line({"--json", "-status"}).error, "unrecognized arguments: -status");
  // 99999 is a valid integer, so it passes the check that refuses "ten" and is stopped by the port
  // range, with a message of its own.
  EXPECT_EQ(parse_command_line({"--port", "99999"}).error, "argument --port: not a port (1 to 65535): '99999'");
}

TEST(CliOptionsTest, HelpListsEveryOptionButTheUninstallerOne) {
  // Help is reached by the short form, the full name and a prefix, also after another option.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"--status", "--he"}})
    EXPECT_EQ(parse_command_line(arguments).outcome, Outcome::help);
  auto help = help_text();
  // Position 0 means the help text begins with the usage line, rather than merely containing it.
  EXPECT_EQ(help.find("usage: sync-client-cli [-h] [--host HOST]"), 0u);
  EXPECT_NE(help.find("Configure and control the local sync client service."), std::string::npos);
  EXPECT_NE(help.find("--url URL, --api-url URL"), std::string::npos);
  EXPECT_NE(help.find("Background sync interval in minutes."), std::string::npos);
  EXPECT_EQ(help.find("uninstall"), std::string::npos);
  for (const auto& line : std::vector<std::string>{usage_text(), help}) {
    size_t start = 0;
    // Walks the text newline by newline; end minus start is the line's length without its newline.
    // The loop step moves start past the newline first, and the next search then begins from
    // there.
    for (auto end = line.find('\n'); end != std::string::npos; start = end + 1, end = line.find('\n', start))
      EXPECT_LE(end - start, 80u) << line.substr(start, end - start);
  }
}

}  // namespace
}  // namespace vyn_sync::cli
