// What a failed command tells a person and which exit status tells a
// script: one per kind of failure.
#include <gtest/gtest.h>

#include "cli/command_failures.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync::cli {
namespace {

using Reason = ServiceConnectionError::Reason;

// The messages expected below quote these three values: host, port and token file.
const ServiceAddress ADDRESS{"127.0.0.1", 18765, "/var/lib/sync-client/ipc-token"};

// Keeps the static type of the error. make_exception_ptr copies by that type, so a parameter of a
// base class would cut the error down and failure_of would see another kind.
template <class Error>
Failure failure_for(const Error& error) {
  return failure_of(std::make_exception_ptr(error), ADDRESS);
}

TEST(CommandFailuresTest, EachKindHasItsExitStatusAndSaysWhatToDo) {
  struct Case {
    Failure failure;
    int code;
    std::string start;
  };
  // One error type leads to several exit statuses, told apart by HTTP status and reason. A timeout
  // counts as a service that is not running, both 401 cases share a status but not a message, and
  // an unreadable token has a status of its own.
  const std::vector<Case> cases = {
      {failure_for(ServiceConnectionError("Couldn't connect to server")), EXIT_SERVICE_NOT_RUNNING,
       "sync-service is not running: nothing listens on 127.0.0.1:18765\n  Start it with: "},
      {failure_for(ServiceConnectionError("Timeout was reached", 0, Reason::timed_out)), EXIT_SERVICE_NOT_RUNNING,
       "sync-service on 127.0.0.1:18765 did not answer in time"},
      {failure_for(ServiceConnectionError("HTTP Error 401: Unauthorized", 401)), EXIT_TOKEN_REFUSED,
       "The token in /var/lib/sync-client/ipc-token was refused: is SYNC_CLIENT_HOME the service's?"},
      {failure_for(ServiceConnectionError("HTTP Error 401: Unauthorized", 401, Reason::token_missing)),
       EXIT_TOKEN_REFUSED, "There is no token file /var/lib/sync-client/ipc-token"},
      {failure_for(
           ServiceConnectionError("Cannot read the token in /x: Permission denied", 0, Reason::token_unreadable)),
       EXIT_TOKEN_UNREADABLE,
       "Cannot read the token in /x: Permission denied\n  Only members of the group sync-client"},
      {failure_for(ServiceRequestError("No checkout for project p9", 500)), EXIT_ACTION_FAILED,
       "No checkout for project p9"},
      {failure_for(InvalidArgument("policy: \"x\" is not all, last N or after TIME")), EXIT_USAGE, "policy: \"x\""},
      {failure_for(ServiceAnswerError("bad")), EXIT_ACTION_FAILED, "The service on 127.0.0.1:18765 answered something"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.exit_code, c.code) << c.failure.message;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(c.failure.message.rfind(c.start, 0), 0u) << c.failure.message;
  }
}

TEST(CommandFailuresTest, CloudErrorsInJsonBecomeTheirMessages) {
  struct Case {
    std::string message;
    std::string readable;
  };
  // Words before the JSON stay, its messages are joined with "; ", and other fields such as path
  // are dropped. Brackets that are not JSON, and JSON without a message, leave the text as it was.
  const std::vector<Case> cases = {
      {R"(GraphQL request failed: [{"message": "Project is locked", "path": ["lock"]}, {"message": "Try later"}])",
       "GraphQL request failed: Project is locked; Try later"},
      {R"({"errors": [{"message": "Not authorized"}]})", "Not authorized"},
      {"Lock refused [by another service]", "Lock refused [by another service]"},
      {R"(Odd answer: {"code": 7})", R"(Odd answer: {"code": 7})"},
      {"plain words", "plain words"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_message(c.message), c.readable) << c.message;
  // Brackets by the million are a message to show, not JSON to hunt for.
  std::string brackets(2'000'000, '[');
  EXPECT_EQ(readable_message(brackets), brackets);
  // Unlike the run of open brackets above, this is well-formed JSON, 30,000 levels deep. Such
  // nesting must not exhaust the stack, and as it holds no message the text comes back unchanged.
  std::string nested = "refused: " + std::string(30'000, '[') + std::string(30'000, ']');
  EXPECT_EQ(readable_message(nested), nested);
}

}  // namespace
}  // namespace vyn_sync::cli
