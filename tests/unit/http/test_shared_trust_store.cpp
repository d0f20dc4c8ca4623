/*
 * Asks for the trust store of a set of certificate files and checks which X509_STORE comes back
 * and how many certificates it holds. The certificates are cut from the machine's own bundle and
 * written to a temporary folder, so a test can rewrite a file between two requests. Pointer
 * equality shows whether a store was shared or built anew, and every store obtained is released
 * through its own reference.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/http/shared_trust_store.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

// Single PEM certificates cut from the system's bundle, so the test needs no
// certificate tooling of its own.
std::vector<std::string> system_certificates(std::size_t count) {
  const std::string bundle = test_support::read_file(current_trust_sources().system_bundle);
  const std::string end_marker = "-----END CERTIFICATE-----\n";
  std::vector<std::string> certificates;
  std::size_t begin = bundle.find("-----BEGIN CERTIFICATE-----");
  while (begin != std::string::npos && certificates.size() < count) {
    // The end marker's length is added so that the slice keeps its END line and line feed; two
    // slices can then be joined into a valid bundle, as the first test does.
    const auto end = bundle.find(end_marker, begin) + end_marker.size();
    certificates.push_back(bundle.substr(begin, end - begin));
    begin = bundle.find("-----BEGIN CERTIFICATE-----", end);
  }
  return certificates;
}

// Counts only certificates, because a store's object list can also hold revocation lists. The get0
// call lends the list, so nothing is freed here.
int certificate_count(X509_STORE* store) {
  int count = 0;
  auto* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  return count;
}

// Gives back one reference on scope exit. Two requests that return the same pointer still need two
// releases, and X509_STORE_free accepts null.
struct StoreReference {
  X509_STORE* store;
  ~StoreReference() { X509_STORE_free(store); }
};

TEST(SharedTrustStore, OneStoreServesEveryConnectionUntilAFileChanges) {
  const auto certificates = system_certificates(3);
  ASSERT_EQ(certificates.size(), 3u);
  TempDir folder;
  test_support::write_file(folder / "system.pem", certificates[0]);
  test_support::write_file(folder / "extra.pem", certificates[1]);
  const TrustSources sources{(folder / "system.pem").string(), "", (folder / "extra.pem").string()};

  StoreReference first{shared_trust_store(sources)};
  StoreReference second{shared_trust_store(sources)};
  ASSERT_NE(first.store, nullptr);
  EXPECT_EQ(first.store, second.store);
  EXPECT_EQ(certificate_count(first.store), 2) << "the system bundle and the extra bundle are both trusted";

  // One system certificate plus two extra ones makes three, while the references taken earlier
  // still point at the store with two.
  test_support::write_file(folder / "extra.pem", certificates[1] + certificates[2]);
  StoreReference after_change{shared_trust_store(sources)};
  ASSERT_NE(after_change.store, nullptr);
  EXPECT_NE(after_change.store, first.store);
  EXPECT_EQ(certificate_count(after_change.store), 3);
  EXPECT_EQ(certificate_count(first.store), 2) << "a connection holding the old store keeps it intact";
}

TEST(SharedTrustStore, UnreadableSystemBundleGivesNoStoreAndUnreadableExtraBundleAddsNothing) {
  const auto certificates = system_certificates(1);
  ASSERT_EQ(certificates.size(), 1u);
  TempDir folder;
  test_support::write_file(folder / "system.pem", certificates[0]);
  test_support::write_file(folder / "broken.pem", "not a certificate");

  // Needs no StoreReference, since a null result leaves nothing to release.
  EXPECT_EQ(shared_trust_store({(folder / "missing.pem").string(), "", ""}), nullptr);
  StoreReference with_broken_extra{
      shared_trust_store({(folder / "system.pem").string(), "", (folder / "broken.pem").string()})};
  ASSERT_NE(with_broken_extra.store, nullptr);
  EXPECT_EQ(certificate_count(with_broken_extra.store), 1);
}

}  // namespace
}  // namespace vyn_sync
