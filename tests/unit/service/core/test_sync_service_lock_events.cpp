// The service's lock event count, fed by its real listener subscribed to the
// scripted AppSync peer with the context the backend builds from the saved
// SSO token.
#include <gtest/gtest.h>

#include "support/appsync_peer.hpp"
#include "support/env_guard.hpp"
#include "support/jwt_fixture.hpp"
#include "support/service_fixtures.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;
using test_support::ServiceFixture;
using test_support::find_message;
using test_support::wait_until;

// Four events are published and three count: locked, unlocked and locked again. The revision
// counts changes, not projects that are locked, so a lock on p-1 after its unlock raises it once
// more.
TEST(SyncServiceLockEvents, EachAcceptedEventRaisesTheRevision) {
  ServiceFixture fixture;
  std::filesystem::create_directories(fixture.temp / "peer");
  test_support::AppSyncPeer peer(fixture.temp / "peer");
  // Makes the peer's own certificate authority the trusted one for this process, as the connection
  // uses TLS.
  EnvGuard ca("SSL_CERT_FILE", peer.ca_file());
  // Sends the realtime host's port 443 to the peer's local port. The endpoint below names the
  // matching api host, from which the realtime host differs.
  EnvGuard connect_to("SYNC_CLIENT_CONNECT_TO",
                      "stub.appsync-realtime-api.example.test:443:127.0.0.1:" + std::to_string(peer.port()));
  EnvGuard endpoint(APPSYNC_EVENTS_ENDPOINT_ENV_VAR, "https://stub.appsync-api.example.test/event");
  fixture.configure();
  // The tenant is carried as a claim inside the saved token, and the expiry is left empty.
  fixture.store.save_sso_auth("user", test_support::SERVICE_TEST_API_URL, test_support::jwt({{"custom:tenantId", "tenant-1"}}),
                              "refresh", "");

  auto service = fixture.make_service();
  service->start();
  ASSERT_TRUE(wait_until([&] { return service->get_status()["lock_events_connected"] == true; }));
  const nlohmann::json locked = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_LOCKED"}, {"asset_id", "p-1"}};
  const nlohmann::json unlocked = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_UNLOCKED"}, {"asset_id", "p-1"}};
  const nlohmann::json created = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_CREATED"}, {"asset_id", "p-2"}};
  // "sent" must be 1: the service's listener is the one subscriber.
  for (const auto& event : {created, locked, unlocked, locked})
    ASSERT_EQ(peer.command({{"cmd", "publish"}, {"event", event}})["sent"], 1);
  ASSERT_TRUE(wait_until([&] { return service->get_status()["lock_event_revision"] >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  service->stop();
  // Read after the stop, so the count has to outlive the listener.
  EXPECT_EQ(service->get_status()["lock_event_revision"], 3);  // the event that is no lock change did not count
  EXPECT_NE(find_message(fixture.log.messages(), "AppSync project lock event received: project_id=p-1 "
                                                 "operation=ASSET_UNLOCKED"),
            -1);
}

}  // namespace
}  // namespace vyn_sync
