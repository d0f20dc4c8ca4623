// The SRP-6a arithmetic of Cognito's "USER_SRP_AUTH" flow, as AWS publishes
// it (3072-bit group of RFC 5054 with generator 2, SHA-256, values hashed in
// their shortest two's-complement big-endian form, a 16-byte HKDF key with
// info "Caldera Derived Key", and an HMAC-SHA256 password claim signature).
// The password and the private value never leave this object.
//
// Thread-safety: an object belongs to one sign-in on one thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vyn_sync {

// What answers the "PASSWORD_VERIFIER" challenge besides the user name.
struct SrpPasswordClaim {
  std::string secret_block;  // PASSWORD_CLAIM_SECRET_BLOCK, as the challenge sent it
  std::string timestamp;     // TIMESTAMP
  std::string signature;     // PASSWORD_CLAIM_SIGNATURE, base64
};

// Cognito's timestamp form, in UTC: "Tue Mar 5 09:04:07 UTC 2024" (day of
// the month without leading zero).
std::string cognito_srp_timestamp(std::chrono::system_clock::time_point when);

class CognitoSrp {
 public:
  // `user_pool_id` is "region_name"; the name part enters the hashes.
  // Draws a fresh private value from the cryptographic random source.
  explicit CognitoSrp(const std::string& user_pool_id);
  // With a given private value in hexadecimal (known-answer tests only).
  CognitoSrp(const std::string& user_pool_id, const std::string& private_value_hex);
  ~CognitoSrp();
  CognitoSrp(const CognitoSrp&) = delete;
  CognitoSrp& operator=(const CognitoSrp&) = delete;

  // The public value A = g^a mod N in lower-case hexadecimal (SRP_A).
  std::string large_a_hex() const;

  // The scrambling value u = H(A | B) in lower-case hexadecimal.
  // Throws std::invalid_argument for a B that is not hexadecimal or is 0 mod N,
  // and for u = 0.
  std::string scrambling_value_hex(const std::string& server_b_hex) const;

  // The 16-byte key both sides derive from the shared secret (raw bytes).
  // `user_id` is the challenge's USER_ID_FOR_SRP, `salt_hex` its SALT.
  // Throws std::invalid_argument for malformed challenge values.
  std::string password_authentication_key(const std::string& user_id, const std::string& password,
                                          const std::string& server_b_hex, const std::string& salt_hex) const;

  // The signed claim for the challenge; `secret_block` is its base64 text.
  // Throws std::invalid_argument for malformed challenge values.
  SrpPasswordClaim password_claim(const std::string& user_id, const std::string& password,
                                  const std::string& server_b_hex, const std::string& salt_hex,
                                  const std::string& secret_block, const std::string& timestamp) const;

 private:
  struct Numbers;
  std::unique_ptr<Numbers> numbers_;
  std::string pool_name_;
};

}  // namespace vyn_sync
