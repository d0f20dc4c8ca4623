/*
 * Turns an exception thrown by a command into the message a person reads and the exit status a
 * script tests. failure_of sorts by exception type; connection errors are sorted further by their
 * reason, so that each message can suggest a remedy. Messages of refused requests and of
 * unclassified failures pass through readable_message, which replaces JSON found inside them with
 * the texts it carries.
 */
#include "cli/command_failures.hpp"

#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_parse.hpp"

namespace vyn_sync::cli {

namespace {

using Reason = ServiceConnectionError::Reason;

std::string where(const ServiceAddress& address) { return address.host + ":" + std::to_string(address.port); }

Failure connection_failure(const ServiceConnectionError& error, const ServiceAddress& address) {
  switch (error.reason()) {
    case Reason::token_refused:
      return {EXIT_TOKEN_REFUSED, "The token in " + address.token_path +
                                      " was refused: is SYNC_CLIENT_HOME the service's? (the service on " +
                                      where(address) + " keeps its own)"};
    // Shares its exit status with a refused token, since both point to the wrong home directory;
    // only the wording differs.
    case Reason::token_missing:
      return {EXIT_TOKEN_REFUSED, "There is no token file " + address.token_path + ", so the service on " +
                                      where(address) + " refused the request: is SYNC_CLIENT_HOME the service's?"};
    case Reason::token_unreadable:
      return {EXIT_TOKEN_UNREADABLE, std::string(error.what()) + "\n  Only members of the group " + SERVICE_GROUP +
                                         " may use the service: sudo usermod -aG " + SERVICE_GROUP +
                                         " \"$USER\", then log in again."};
    // A service that listens but stays silent gets the same exit status as one that is not
    // running, so a script can treat both as unavailable.
    case Reason::timed_out:
      return {EXIT_SERVICE_NOT_RUNNING,
              "sync-service on " + where(address) + " did not answer in time (" + error.what() + ")"};
    case Reason::unreachable: break;
  }
  return {EXIT_SERVICE_NOT_RUNNING, "sync-service is not running: nothing listens on " + where(address) +
                                        "\n  Start it with: sudo systemctl start sync-service"};
}

// The "message" of each entry of a JSON list or map of errors, joined.
std::string messages_of(const nlohmann::json& errors) {
  std::string text;
  // Takes a plain string as it is and looks for "message" in everything else; entries without text
  // leave no stray separator. For example, ["a", {"message": "b"}] gives "a; b".
  auto add = [&text](const nlohmann::json& entry) {
    auto message = entry.is_string() ? entry.get<std::string>() : json_field_text(entry, "message");
    if (!message.empty()) text += (text.empty() ? "" : "; ") + message;
  };
  if (errors.is_array()) {
    for (const auto& entry : errors) add(entry);
  } else {
    // When "errors" is present it is read instead of the map's own "message". It may be a single
    // entry, which add handles, or a list, which the recursive call below walks.
    add(errors.contains("errors") ? errors["errors"] : errors);
    if (text.empty() && errors.contains("errors")) return messages_of(errors["errors"]);
  }
  return text;
}

}  // namespace

std::string readable_message(const std::string& message) {
  // Each try parses the rest of the text: a few tries on a bounded text keep
  // a hostile message with many brackets from costing more than a glance.
  constexpr size_t MAX_TRIES = 8;
  constexpr size_t MAX_LENGTH = 64 * 1024;
  if (message.size() > MAX_LENGTH) return message;
  size_t tries = 0;
  // Looks for the first bracket from which the rest of the text parses as JSON. A bracket in
  // ordinary words, as in "[12] failed", does not parse and the search moves on to the next one.
  for (size_t start = message.find_first_of("[{"); start != std::string::npos && tries++ < MAX_TRIES;
       start = message.find_first_of("[{", start + 1)) {
    auto parsed = parse_json_or_discarded(message.substr(start));
    if (parsed.is_discarded()) continue;
    auto messages = messages_of(parsed);
    // Valid JSON without any message text would leave nothing to show, so the original is kept
    // whole.
    if (messages.empty()) return message;
    // Trailing blanks and colons are cut so that the joint has exactly one colon: 'Sync failed:
    // [{"message": "quota"}]' becomes "Sync failed: quota".
    auto prefix = message.substr(0, start);
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == ':')) prefix.pop_back();
    return prefix.empty() ? messages : prefix + ": " + messages;
  }
  return message;
}

// `error` must not be null, as std::rethrow_exception requires. Handlers are tried from top to
// bottom, so the one for std::exception has to stay after the specific ones.
Failure failure_of(const std::exception_ptr& error, const ServiceAddress& address) {
  try {
    std::rethrow_exception(error);
  } catch (const ServiceConnectionError& failure) {
    return connection_failure(failure, address);
  } catch (const ServiceRequestError& failure) {
    return {EXIT_ACTION_FAILED, readable_message(failure.what())};
  } catch (const ServiceAnswerError& failure) {
    return {EXIT_ACTION_FAILED, std::string("The service on ") + where(address) +
                                    " answered something that is not JSON: " + failure.what()};
  } catch (const InvalidArgument& failure) {
    return {EXIT_USAGE, failure.what()};
  } catch (const std::exception& failure) {
    return {EXIT_ACTION_FAILED, readable_message(failure.what())};
  }
  return {EXIT_ACTION_FAILED, "unknown failure"};
}

}  // namespace vyn_sync::cli
