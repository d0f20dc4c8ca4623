/*
 * Checks key derivation, AES-256-GCM, random bytes and SHA-256 against fixed known answers, and
 * the cipher against altered input as well. The vectors are written as hex text: from_hex turns
 * them into the raw byte strings the functions take, and to_hex turns results back into text that
 * reads well in a failure. Each GCM test builds its own GcmVector, so no test depends on another.
 */
#include "vyn_sync/crypto/symmetric_crypto.hpp"

#include <gtest/gtest.h>

#include "vyn_sync/crypto/digest.hpp"

namespace vyn_sync {
namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "0b" becomes the one byte 0x0b. The text needs an even number
  // of digits, because a lone last digit would become a byte of its own.
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const std::string& bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because plain char may be signed: 0xfe would then be negative
  // and c >> 4 would index before HEX. As it is, 0xfe gives indexes 15 and 14, hence "fe".
  for (unsigned char c : bytes) {
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 0x0f]);
  }
  return out;
}

// RFC 5869, test case 1.
TEST(SymmetricCrypto, HkdfSha256MatchesTheRfcVector) {
  // The 42 bytes asked for exceed one 32-byte SHA-256 block, so the second round of the expansion
  // is covered too.
  auto okm = hkdf_sha256(std::string(22, '\x0b'), from_hex("000102030405060708090a0b0c"),
                         from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(to_hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Test case 16 of the published GCM test vectors (AES-256, 96-bit nonce, with associated data).
struct GcmVector {
  std::string key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::string nonce = from_hex("cafebabefacedbaddecaf888");
  std::string plaintext = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
      "7ba637b39");
  std::string associated_data = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // The ciphertext, as long as the plaintext, with the 16-byte tag straight after it.
  std::string sealed_hex =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
      "abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
};

TEST(SymmetricCrypto, AesGcmMatchesThePublishedVectorBothWays) {
  GcmVector v;
  EXPECT_EQ(to_hex(aes_256_gcm_encrypt(v.key, v.nonce, v.plaintext, v.associated_data)), v.sealed_hex);
  EXPECT_EQ(aes_256_gcm_decrypt(v.key, v.nonce, from_hex(v.sealed_hex), v.associated_data), v.plaintext);
}

TEST(SymmetricCrypto, AesGcmRejectsAnythingThatDoesNotAuthenticate) {
  GcmVector v;
  auto sealed = from_hex(v.sealed_hex);
  auto flipped = sealed;
  flipped[3] ^= 0x01;
  EXPECT_THROW(aes_256_gcm_decrypt(v.key, v.nonce, flipped, v.associated_data), DecryptionError);
  EXPECT_THROW(aes_256_gcm_decrypt(v.key, v.nonce, sealed, "other"), DecryptionError);
  // Fifteen bytes cannot even hold a tag, and this must be reported like any other failed
  // decryption.
  EXPECT_THROW(aes_256_gcm_decrypt(v.key, v.nonce, sealed.substr(0, 15), v.associated_data), DecryptionError);
  EXPECT_THROW(aes_256_gcm_encrypt(v.key.substr(1), v.nonce, "x", ""), std::invalid_argument);
}

TEST(SymmetricCrypto, EmptyPlaintextIsTheTagAlone) {
  GcmVector v;
  auto sealed = aes_256_gcm_encrypt(v.key, v.nonce, "", "aad");
  EXPECT_EQ(sealed.size(), AES_GCM_TAG_BYTES);
  EXPECT_EQ(aes_256_gcm_decrypt(v.key, v.nonce, sealed, "aad"), "");
}

TEST(SymmetricCrypto, RandomBytesHaveTheSizeAndDiffer) {
  auto a = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, random_bytes(32));
}

TEST(Digest, Sha256HexOfKnownText) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vyn_sync
