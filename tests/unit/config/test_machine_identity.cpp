/*
 * Checks where the machine identity comes from and that its source text names the origin. The
 * first test runs against the real system and branches by platform. The second uses temporary
 * files to fix the search order without depending on the host.
 */
#include "vyn_sync/config/machine_identity.hpp"

#include <gtest/gtest.h>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/machine_identity_sources.hpp"

namespace vyn_sync {
namespace {

// The identity binds the credential store to the machine: it must come from
// the system's own record and name that record as its source.
TEST(MachineIdentity, ComesFromTheSystemsRecordAndNamesIt) {
  auto identity = load_machine_identity();
  ASSERT_FALSE(identity.value.empty());
  if (platform::is_windows()) {
    auto guid =
        platform::read_local_machine_registry_text(WINDOWS_MACHINE_GUID_REGISTRY_PATH, WINDOWS_MACHINE_GUID_VALUE_NAME);
    ASSERT_TRUE(guid.has_value()) << "no MachineGuid in this system's registry";
    EXPECT_EQ(identity.value, *guid);
    EXPECT_EQ(identity.source, "windows registry: SOFTWARE\\Microsoft\\Cryptography\\MachineGuid");
  } else {
    // Away from Windows the registry reader gives no value instead of failing.
    EXPECT_FALSE(platform::read_local_machine_registry_text(WINDOWS_MACHINE_GUID_REGISTRY_PATH,
                                                            WINDOWS_MACHINE_GUID_VALUE_NAME));
    // A host without a usable identity file, such as a minimal container, may legitimately end at
    // the fallback.
    EXPECT_TRUE(identity.source.starts_with("linux file: ") || identity.source == FALLBACK_MACHINE_IDENTITY_SOURCE)
        << identity.source;
  }
}

TEST(MachineIdentity, FilesAreTriedInOrderAndTheFallbackEndsTheList) {
  test_support::TempDir temp;
  test_support::write_file(temp / "empty-id", "  \n");
  test_support::write_file(temp / "machine-id", " 0123abcd\n");
  // The missing file and the one holding just whitespace are both passed over; the third supplies
  // the trimmed value.
  auto from_second = machine_identity_from_files({temp / "missing", temp / "empty-id", temp / "machine-id"});
  EXPECT_EQ(from_second.value, "0123abcd");
  EXPECT_EQ(from_second.source, "linux file: " + (temp / "machine-id").string());
  EXPECT_EQ(machine_identity_from_files({temp / "missing"}), fallback_machine_identity());
  EXPECT_EQ(fallback_machine_identity().source, FALLBACK_MACHINE_IDENTITY_SOURCE);
}

}  // namespace
}  // namespace vyn_sync
