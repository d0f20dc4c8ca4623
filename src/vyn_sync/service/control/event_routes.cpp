// "GET /events?since=N&timeout=S": the events after N at once, or, when there
// are none, an answer held until one comes or S seconds pass (default and
// most 30; 0 answers at once). The waiting costs no server thread of its own:
// the answer is deferred and the event stream's timer gives it.
#include <algorithm>
#include <chrono>

#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/whole_numbers.hpp"

namespace vyn_sync {

namespace {

constexpr long long LONGEST_EVENT_WAIT_SECONDS = 30;

long long whole_query_value(const RequestBody& request, const char* name, long long absent) {
  auto text = query_value(request.query(), name);
  if (!text || text->empty()) return absent;
  auto value = whole_number_in_text(*text);
  if (!value) throw InvalidArgument(std::string(name) + " must be a whole number");
  return *value;
}

IpcResponse events_route(SyncService& service, RequestBody& request) {
  long long since = whole_query_value(request, "since", 0);
  long long timeout =
      std::clamp(whole_query_value(request, "timeout", LONGEST_EVENT_WAIT_SECONDS), 0LL, LONGEST_EVENT_WAIT_SECONDS);
  EventBatch ready = service.events().read_after(since);
  if (!ready.events.empty() || ready.behind || timeout == 0) return json_response(event_batch_json(ready));
  IpcResponse response = json_response(nullptr);
  response.deferred = [&service, since, timeout](IpcResponseSink sink) {
    service.events().wait_after(since, std::chrono::seconds(timeout), [sink = std::move(sink)](EventBatch batch) {
      sink(json_response(event_batch_json(batch)));
    });
  };
  return response;
}

}  // namespace

void add_event_routes(IpcRouteTable& routes, SyncService& service) {
  routes.get["/events"] = [&service](RequestBody& request) { return events_route(service, request); };
  // Reading the ring and leaving a waiter never blocks: the I/O thread may start it.
  routes.memory_only_get.insert("/events");
}

}  // namespace vyn_sync
