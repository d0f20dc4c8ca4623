// `sync-cli events`: the service's event stream as lines, one per event
// (JSON lines with --json); --follow keeps reading until interrupted.
#include <limits>

#include "cli/commands.hpp"
#include "cli/events_text.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync::cli {

namespace {

constexpr int FOLLOW_WAIT_SECONDS = 30;

struct NoEventStream : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns a 404 into a message about the service's age; any other refused request passes through
// unchanged.
Json read_events(SyncServiceClient& client, std::int64_t since, int wait_seconds) {
  try {
    return client.get_events(since, wait_seconds);
  } catch (const ServiceRequestError& error) {
    if (error.status() == 404) throw NoEventStream("This sync-service has no event stream; update it.");
    throw;
  }
}

// Gives the id after which reading starts: the one from --since, or else the stream's current last
// id, whose events are dropped unread. A text that number_if_numeric leaves as a string, such as
// "abc" or "-5", is refused.
std::int64_t start_id(const CommandContext& context) {
  if (context.command.has("--since")) {
    auto since = number_if_numeric(context.command.value("--since"));
    if (!since.is_number())
      throw InvalidArgument("events: --since \"" + context.command.value("--since") + "\" is not an event id");
    return since.get<std::int64_t>();
  }
  // Only what happens from now on.
  return integer_field(read_events(context.client, 0, 0), "last_id");
}

}  // namespace

int run_events_command(const CommandContext& context) {
  auto since = start_id(context);
  bool follow = context.command.has("--follow");
  auto& out = context.streams.out;
  // Runs once without --follow, asking with a wait of 0.
  do {
    auto answer = read_events(context.client, since, follow ? FOLLOW_WAIT_SECONDS : 0);
    if (answer.value("behind", false) == true)
      context.streams.err << "(some events were missed: the service restarted or dropped them)\n";
    for (const auto& event : json_field_list(answer, "events")) {
      out << (context.command.json ? event.dump() : event_line(event)) << "\n";
    }
    // Without this, a reader behind a pipe would get followed events late.
    out.flush();
    // Moves past what was printed: after last_id 43 the next request starts from 43. An answer
    // without the field keeps the old position instead of falling back to 0.
    since = answer.contains("last_id") ? integer_field(answer, "last_id") : since;
  } while (follow);
  return 0;
}

}  // namespace vyn_sync::cli
