#pragma once
// One certificate store for every TLS connection of the process.
//
// Reading the operating system's CA bundle costs about 20 ms of CPU; loaded
// per connection, the eight connections of a sync's downloads spent more on
// it than on their handshakes. The store is built once per set of sources
// and shared (OpenSSL stores are reference counted and safe to read from
// many connections); a source file that changes on disk gives a new store at
// the next connection.
#include <openssl/x509.h>

#include <string>

namespace vyn_sync {

struct TrustSources {
  std::string system_bundle;  // PEM file of the system's CAs (libcurl's default)
  std::string system_folder;  // hashed certificate folder, may be empty
  std::string extra_bundle;   // PEM file trusted in addition (SSL_CERT_FILE), may be empty
};

// The sources every connection trusts: libcurl's built-in defaults and
// SSL_CERT_FILE, read now.
TrustSources current_trust_sources();

// The shared store for `sources`, with one reference for the caller; nullptr
// when the system bundle cannot be read. An unreadable extra bundle adds
// nothing.
X509_STORE* shared_trust_store(const TrustSources& sources);

}  // namespace vyn_sync
