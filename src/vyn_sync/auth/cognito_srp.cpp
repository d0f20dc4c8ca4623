/*
 * Computes the client half of Cognito's SRP sign-in with OpenSSL big numbers. Constructing a
 * CognitoSrp fixes the group, the private value and the public value A; the const methods then
 * only read them. password_claim calls password_authentication_key, which derives x from the
 * password, u from A and B, then the shared secret and the key that signs the claim. One object
 * has to serve the whole exchange, because the private value behind the A already sent is needed
 * again for the claim.
 */
#include "vyn_sync/auth/cognito_srp.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <stdexcept>

#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/platform/broken_down_time.hpp"
#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// RFC 5054's 3072-bit group; generator 2.
constexpr const char* GROUP_PRIME_HEX =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";
constexpr int PRIVATE_VALUE_BYTES = 128;
constexpr const char* DERIVED_KEY_INFO = "Caldera Derived Key";
constexpr size_t DERIVED_KEY_BYTES = 16;

// Clears the digits before releasing them, since the private value, x and the shared secret are
// held in this type. A null pointer is accepted.
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using BignumContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Bignum new_bignum() {
  Bignum number(BN_new());
  if (!number) throw std::bad_alloc();
  return number;
}

BignumContext new_context() {
  BignumContext context(BN_CTX_new(), BN_CTX_free);
  if (!context) throw std::bad_alloc();
  return context;
}

void check(int result) {
  if (result != 1) throw std::runtime_error("SRP big number arithmetic failed");
}

// Strict: only hexadecimal digits, at least one.
Bignum from_hex(const std::string& hex, const char* what) {
  BIGNUM* parsed = nullptr;
  // BN_hex2bn stops at the first character that is no hex digit and returns how many it took:
  // "12g4" gives 2, not 4, and is refused. The minus sign needs its own test because BN_hex2bn
  // accepts and counts it.
  if (hex.empty() || hex[0] == '-' || BN_hex2bn(&parsed, hex.c_str()) != static_cast<int>(hex.size())) {
    BN_clear_free(parsed);
    throw std::invalid_argument(std::string("The SRP challenge carries a malformed ") + what + ".");
  }
  return Bignum(parsed);
}

Bignum from_bytes(const std::string& bytes) {
  Bignum number(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!number) throw std::bad_alloc();
  return number;
}

std::string to_hex(const BIGNUM* number) {
  std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(number), [](char* text) { OPENSSL_free(text); });
  if (!hex) throw std::bad_alloc();
  auto text = to_lower(hex.get());
  // Without leading zeros, as the reference client sends SRP_A.
  auto first_digit = text.find_first_not_of('0');
  // BN_bn2hex writes whole bytes, so 10 arrives as "0A" and leaves as "a". Zero consists of
  // nothing but zeros and is returned as "0".
  return first_digit == std::string::npos ? "0" : text.substr(first_digit);
}

// The shortest big-endian two's-complement bytes of a non-negative number
// (a leading zero byte when the top bit is set): what the scheme hashes.
std::string padded_bytes(const BIGNUM* number) {
  std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  // 0x7F stays one byte, 0x80 becomes 00 80, and zero, for which BN_num_bytes is 0, becomes a
  // single 00. The service hashes the same form, so other padding would change k, u, x and the
  // key.
  if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  return bytes;
}

std::string pool_name_of(const std::string& user_pool_id) {
  auto underscore = user_pool_id.find('_');
  return underscore == std::string::npos ? user_pool_id : user_pool_id.substr(underscore + 1);
}

}  // namespace

struct CognitoSrp::Numbers {
  Bignum prime = new_bignum();
  Bignum generator = new_bignum();
  Bignum multiplier = new_bignum();  // k = H(N | g)
  Bignum private_value = new_bignum();
  Bignum public_value = new_bignum();  // A = g^a mod N

  // B is reduced just for the zero test; the hash takes it as sent, after A, both padded. SRP
  // requires a client to stop when B is 0 mod N. With u = 0 the exponent a + u * x would lose x,
  // and with it the password.
  Bignum scrambling_value(const BIGNUM* server_b) const {
    auto context = new_context();
    auto remainder = new_bignum();
    check(BN_mod(remainder.get(), server_b, prime.get(), context.get()));
    if (BN_is_zero(remainder.get())) throw std::invalid_argument("The SRP challenge carries an invalid B value.");
    auto u = from_bytes(sha256(padded_bytes(public_value.get()) + padded_bytes(server_b)));
    if (BN_is_zero(u.get())) throw std::invalid_argument("The SRP scrambling value is zero.");
    return u;
  }
};

std::string cognito_srp_timestamp(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fixed name tables keep the words in English whatever the process locale is. std::tm counts
  // months from 0 and years from 1900, so month 2 is "Mar" and year 124 becomes 2024.
  std::tm utc = platform::utc_broken_down_time(std::chrono::system_clock::to_time_t(when));
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(DAYS[utc.tm_wday]) + " " + MONTHS[utc.tm_mon] + " " + std::to_string(utc.tm_mday) + " " + clock +
         " UTC " + std::to_string(utc.tm_year + 1900);
}

CognitoSrp::CognitoSrp(const std::string& user_pool_id) : CognitoSrp(user_pool_id, "") {}

CognitoSrp::CognitoSrp(const std::string& user_pool_id, const std::string& private_value_hex)
    : numbers_(std::make_unique<Numbers>()), pool_name_(pool_name_of(user_pool_id)) {
  // The order matters: k needs N and g, and A needs the private value. With a private value of
  // "5", A is 2^5 = 32 and large_a_hex gives "20".
  auto& n = *numbers_;
  n.prime = from_hex(GROUP_PRIME_HEX, "group");
  check(BN_set_word(n.generator.get(), 2));
  n.multiplier = from_bytes(sha256(padded_bytes(n.prime.get()) + padded_bytes(n.generator.get())));
  // An empty private_value_hex means that one is drawn, which is how the one-argument constructor
  // gets its random value.
  if (private_value_hex.empty()) {
    check(BN_priv_rand(n.private_value.get(), PRIVATE_VALUE_BYTES * 8, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
  } else {
    n.private_value = from_hex(private_value_hex, "private value");
  }
  auto context = new_context();
  check(BN_mod_exp(n.public_value.get(), n.generator.get(), n.private_value.get(), n.prime.get(), context.get()));
  if (BN_is_zero(n.public_value.get())) throw std::runtime_error("The SRP public value is zero.");
}

// Defined here, where Numbers is complete: unique_ptr cannot delete a type that the header merely
// declares.
CognitoSrp::~CognitoSrp() = default;

std::string CognitoSrp::large_a_hex() const { return to_hex(numbers_->public_value.get()); }

std::string CognitoSrp::scrambling_value_hex(const std::string& server_b_hex) const {
  return to_hex(numbers_->scrambling_value(from_hex(server_b_hex, "B value").get()).get());
}

std::string CognitoSrp::password_authentication_key(const std::string& user_id, const std::string& password,
                                                    const std::string& server_b_hex,
                                                    const std::string& salt_hex) const {
  const auto& n = *numbers_;
  auto server_b = from_hex(server_b_hex, "B value");
  auto salt = from_hex(salt_hex, "salt");
  auto u = n.scrambling_value(server_b.get());

  std::string identity = pool_name_ + user_id + ":" + password;
  // The salt is hashed as a number in padded form, so leading zeros in its hex text drop out and a
  // set top bit adds a zero byte. The inner hash enters as raw bytes.
  auto x = from_bytes(sha256(padded_bytes(salt.get()) + sha256(identity)));
  OPENSSL_cleanse(identity.data(), identity.size());

  // S = (B - k * g^x) ^ (a + u * x) mod N
  auto context = new_context();
  auto verifier = new_bignum();
  auto base = new_bignum();
  auto exponent = new_bignum();
  auto secret = new_bignum();
  check(BN_mod_exp(verifier.get(), n.generator.get(), x.get(), n.prime.get(), context.get()));
  check(BN_mod_mul(base.get(), n.multiplier.get(), verifier.get(), n.prime.get(), context.get()));
  // B is k * g^x + g^b, so taking k * g^x away leaves g^b, provided the password gave the right x.
  // BN_mod_sub brings a negative difference back into range: with modulus 23, 3 - 5 gives 21.
  check(BN_mod_sub(base.get(), server_b.get(), base.get(), n.prime.get(), context.get()));
  check(BN_mul(exponent.get(), u.get(), x.get(), context.get()));
  check(BN_add(exponent.get(), exponent.get(), n.private_value.get()));
  check(BN_mod_exp(secret.get(), base.get(), exponent.get(), n.prime.get(), context.get()));
  return hkdf_sha256(padded_bytes(secret.get()), padded_bytes(u.get()), DERIVED_KEY_INFO, DERIVED_KEY_BYTES);
}

SrpPasswordClaim CognitoSrp::password_claim(const std::string& user_id, const std::string& password,
                                            const std::string& server_b_hex, const std::string& salt_hex,
                                            const std::string& secret_block, const std::string& timestamp) const {
  auto secret_block_bytes = base64_decode_strict(secret_block);
  if (!secret_block_bytes) throw std::invalid_argument("The SRP challenge carries a malformed secret block.");
  auto key = password_authentication_key(user_id, password, server_b_hex, salt_hex);
  // Signs the decoded bytes of the secret block, not its base64 text. The claim returned carries
  // that text and the same timestamp, because the service needs exactly these values to recompute
  // the signature.
  auto signature = hmac_sha256(key, pool_name_ + user_id + *secret_block_bytes + timestamp);
  OPENSSL_cleanse(key.data(), key.size());
  return {secret_block, timestamp, base64_encode(signature)};
}

}  // namespace vyn_sync
