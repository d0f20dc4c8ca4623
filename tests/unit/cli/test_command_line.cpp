// The command grammar: operands and options in any order, the common
// options, and usage errors that name the wrong word.
#include <gtest/gtest.h>

#include "cli/command_line.hpp"

namespace vyn_sync::cli {
namespace {

using Outcome = ParsedCommand::Outcome;

TEST(CommandLineTest, OnlyAFirstWordThatIsNoOptionNamesACommand) {
  EXPECT_TRUE(is_command_line({"status"}));
  // An empty list is a valid question with the answer no, so the first word must not be read
  // before the list is known to have one.
  EXPECT_FALSE(is_command_line({}));
  EXPECT_FALSE(is_command_line({"--status"}));
  EXPECT_FALSE(is_command_line({"-status"}));
}

TEST(CommandLineTest, OperandsAndOptionsInAnyOrder) {
  auto parsed = parse_command({"checkin", "-m", "Fix the conveyor", "prj-1", "--port=19000", "--json"});
  ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.error;
  // The conversion makes this a comparison of text even if name is a character pointer.
  EXPECT_EQ(std::string(parsed.spec->name), "checkin");
  EXPECT_EQ(parsed.operands, std::vector<std::string>{"prj-1"});
  // The value given with -m is kept under the long name, so callers ask for --message whichever
  // form was typed.
  EXPECT_EQ(parsed.value("--message"), "Fix the conveyor");
  EXPECT_EQ(parsed.port, 19000);
  // No host was among the words, so this is the default.
  EXPECT_EQ(parsed.host, "127.0.0.1");
  EXPECT_TRUE(parsed.json);

  // After "--" a word that looks like an option is an operand (an id may start with "-").
  auto dashed = parse_command({"select", "--", "-odd-id", "p2"});
  ASSERT_EQ(dashed.outcome, Outcome::run) << dashed.error;
  EXPECT_EQ(dashed.operands, (std::vector<std::string>{"-odd-id", "p2"}));
  // Help wins although the command is complete and could run.
  EXPECT_EQ(parse_command({"checkout", "p1", "--help"}).outcome, Outcome::help);
}

TEST(CommandLineTest, UsageErrorsNameTheWrongWord) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Errors are compared whole. Those about a known command's words begin with its name, while a
  // bad port is reported without it; 99999 is refused because it is above 65535.
  const std::vector<Case> cases = {
      {{"stauts"}, "unknown command \"stauts\" (sync-cli help lists the commands)"},
      {{"checkin"}, "checkin: missing PROJECT (see sync-cli checkin --help)"},
      {{"checkin", "p1", "p2"}, "checkin: unexpected \"p2\""},
      {{"status", "--mesage", "x"}, "status: unknown option \"--mesage\""},
      {{"checkin", "p1", "-m"}, "checkin: option \"-m\" needs a value (TEXT)"},
      {{"sync", "--wait=yes"}, "sync: option \"--wait\" takes no value"},
      {{"status", "--port", "99999"}, "--port 99999: not a port number (1 to 65535)"},
      {{"status", "--port", "ten"}, "--port ten: not a port number (1 to 65535)"},
      // Prefixes are for the option interface only: a command's option is spelled out.
      {{"sync", "--wa"}, "sync: unknown option \"--wa\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command(c.arguments);
    EXPECT_EQ(parsed.outcome, Outcome::usage_error) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(CommandLineTest, HelpListsEveryCommandAndEachCommandItsOptions) {
  auto list = commands_help_text();
  // The blanks around the name are part of the search, so a name that only occurs inside a longer
  // word does not count as listed.
  for (const auto& spec : command_specs()) EXPECT_NE(list.find(std::string("  ") + spec.name + " "), std::string::npos);
  auto checkout = command_help_text(*find_command("checkout"));
  // Position 0 means that the help begins with the usage line; if the line were missing, find
  // would return npos and the check would fail.
  EXPECT_EQ(checkout.find("usage: sync-cli checkout PROJECT [OPTIONS]\n"), 0u);
  for (const char* option : {"--version VERSION_ID", "-m, --message TEXT", "--json", "--port PORT"})
    EXPECT_NE(checkout.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace vyn_sync::cli
