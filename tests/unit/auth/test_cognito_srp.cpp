// Known answers of the Cognito SRP arithmetic. The expected values were
// computed once with AWS's own JavaScript helper (amazon-cognito-identity-js,
// AuthenticationHelper with its private value fixed) for the same inputs, so
// a slip in padding, hashing or key derivation shows here and not as a
// refused sign-in.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vyn_sync/auth/cognito_srp.hpp"
#include "vyn_sync/crypto/digest.hpp"

namespace vyn_sync {
namespace {

// Brace initialisation fills the fields by position, inputs first and expected results after them,
// so a new field must be added at the same place in every vector. The pointers refer to string
// literals, which live as long as the program, so copying a vector into a test parameter is cheap
// and leaves nothing dangling.
struct SrpVector {
  const char* private_value;
  const char* server_b;
  // Hex text of any length, not padded to a fixed width: the vectors use 16 bytes, 6 bytes with
  // two leading zero bytes, and the single byte 7a.
  const char* salt;
  const char* user_pool_id;
  const char* user_id;
  const char* password;
  // Base64 text. The claim has to hand it back exactly as it came, while text that does not decode
  // is refused.
  const char* secret_block;
  // Seconds since 1970 in UTC, the source of the timestamp field. 1675123259 is 59 seconds past
  // midnight on 31 January 2023, hence "Tue Jan 31 00:00:59 UTC 2023".
  long long epoch_seconds;
  // Lowercase hex without padding. The second vector has 767 digits where the modulus has 768, so
  // a result padded to full width would not compare equal.
  const char* large_a;
  // Depends on A and server B only, not on the password or the salt. It is 64 hex digits, the size
  // of one SHA-256 digest.
  const char* scrambling_value;
  // Hex of the 16-byte key that signs the claim, written as 32 digits.
  const char* derived_key;
  // English names whatever the locale, the day of the month without padding, and the clock fields
  // with two digits: "Mar 5 09:04:07", not "Mar 05" or "9:4:7".
  const char* timestamp;
  // Base64 of a 32-byte MAC, which makes 44 characters including the final "=".
  const char* signature;
};

// 1: A and u with the top bit set (hashed with a leading zero byte), salt too.
// 2: A with a leading zero nibble, salt with leading zero bytes, non-ASCII
//    password with blanks, binary secret block, two-digit day.
// 3: short private value, one-byte salt, minimal names.
const SrpVector VECTORS[] = {
    {// private value a
     "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"
     "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"
     "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1",
     // server B
     "dea5d7d0e1e04618acca2f2ae74ae98bcf107941d02c8fc494288ede3603340d0912d1e78bdf476c57aefc4858af56a1"
     "b0d8563a55ceb8404b2c314015801b529938da4f419243e92f63412dcea4f9d5be27ccf7035bb8ca5815f6607aac35e2"
     "cffb172f76826b5f79cd9ca4512e934c622947643b863f43b508d5a4caa76dfb768326160cd7f250f8fcfe869f6c3390"
     "e43e9a745276cbce7880b5fbdf3934d22a827ee2e3f7816962862f93d2d34621a7c0cbc457d0f75c071e8ee421a69516"
     "52a5d41a0529172a1bd5b667b40785225bece40d3427aa840bd1829b34b114401516ab885b1be4bd51ae82c62df59398"
     "3b8c7420412b9688609e6ee063f4468577cd2949876b8c217a37bd1f69eb287601a8173c32ce6f3c39c6070d60c5f16c"
     "c9f6a5290d7e80fde4151655264cd65cfd9d807cb3ea1903fddd2c8f5faef8f07a71771ff88d21d2550904ee32be4fc9"
     "1f1be4b6924e9d49d6b6b41754e9661699dbfb5bf5cf7bf9e55db62608fddfd33d177e353a167d15ea2f6c996ba5b2d6",
     "f0e1d2c3b4a5968778695a4b3c2d1e0f", "eu-west-1_AbCdEfGhI", "2f6a9c1e-4b7d-4e21-9a33-5d8c7b1e0f42",
     "correct horse battery staple",
     "c2VjcmV0IGJsb2NrIG9mIHRoZSB0ZXN0IHBvb2wsIGxvbmcgZW5vdWdoIHRvIGJlIHJlYWxpc3RpYw==", 1709629447LL,
     // expected A
     "c02a160ecd7f774f857baa05bd1b2ad7aebfaa860706eab803d36b0a02519016df15f42bf0bba4ebb0cf36bb07f07777"
     "120e6cbb168a37bb685b5cb5bf13ed99bed6b6c2fdacd62a1fb99ba64da85256970fbbc9f12c68081ca066770fe7d2a6"
     "475855dbb19243d35fa6e63616e8f32c21d5d830c3acb99ef28b416f20e1acdf8e40d4242b7cfeb5864a5123e5fbacb2"
     "ce223f08e586910a9e81de64100acf751f366b14d5ce00bc22ca5c79db8dd8d2e0d9f68f19304f1f748cec8cbeb51865"
     "96ed35f2088b33152191016395308af48c9fb016e0edf8526989a3a50e9b1c95830ee17bae1ff9834c3915b87ba4cd85"
     "00635528440ae81099dd2ee4141751d0dba5e7cf0163a68241312fb1a239b8553404781a623208993b7b803bce0f7fa0"
     "2f2fe992ed654c3efbea01ed7db620ba4b505bd072ab387d0a0f08ed9e5d7fec9bfbc22d7a5129580eca4c2a933f6f7a"
     "aa18a1e4f3f48c27973296b5bef6af7a4b8291daf65a98ca40ad75b6c52c6a0030d423a19a1870467123d843146b2d63",
     "c2e4548b217683d9c8c5dce047ecb42079784f8ebfd9694846a233d7e0a0d089", "2f8d8935a4a0a780589fe4924d66c82d",
     "Tue Mar 5 09:04:07 UTC 2024", "PJa/oU0dEaXYdiqEXp+XrszIILRIE4UWEyVn8SUyrno="},
    {// private value a
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
     // server B
     "6591e9020e0778ebced67680586acdc857fdc7c8a9ce10c457c87f5143b1de12f664ebb5d9a516feecd15f4cd20b1e40"
     "b67f37a678078400d6c8a5478ca7b27985ba297a059061daca604800b1428da7cf57a36daa11b52e6144e663a703b0b5"
     "6dee938e2c16056ac3d6e407102cfd5c5355da8c739cfab9c7d9df3e10facb9f18d2cd65623b20fc4e6bd73ab99c2eb1"
     "1eda945354d81bdb4b984f50817a2649a5bc0f979c411136e45cfbcb818f46ea4ae5aa38c6524944f00d3186ba95a4bd"
     "9acb656a33768cc22d2d4573d62290681311b1811b5d124df6682a143372b7d8aaf230cc6cfc26606ea7ab284c8659f7"
     "545cbebdff98daad8194e8e65d6b5c62f44bb29ab1e02f27105668b7667112b390d095c3f098199db13fd12fe9d7bf94"
     "97db449114422b234a96793733e958d19b8468fe2e4a249d83df190f35118c3c20a7a5ab5ff6825bf64e6107ed59a98a"
     "87e32fc25e85cf7184fdac7c2eb0c8a5f814073f4f6bb9f562e4e0a9d4af60143c1b1d94266ed1f3d78518727e076b37",
     "00003c2d1e0f", "eu-west-1_ZyXwVuTsR", "user@example.com",
     "  p\xc3"
     "\xa4"
     "ss w\xc3"
     "\xb6"
     "rd  ",
     "AAECA/r7/P3+/w==", 1763935140LL,
     // expected A
     "54b8e4da8991abf64544e5e11b2bd8c7a17bf13cdc3b757a276c8d475af798afd3666395ae0a291861ac9f3181e26318"
     "5ab8006e236972ff0ac89ff60a824bf8c4e19c07106f6f62b7a129f56e73477cd23ce582c6a23d19c5cb2fbf29f32978"
     "fcf0743650a1572c349444cdc3229d5b29c60fdb9f3dfc0ecbd532302115b7aab5016382590f811a5b7caa46ec650538"
     "e1377de9c35a4203edc9b004658d1147caa08516730d40c80409b0bab60fd885ae184434764cc759d8b7905a7c1deff6"
     "46e62540614d40378604b21e170159c1931f362f8003e66b5d81cd0b5996850c0735512ed5c8913864e819e7520b25d6"
     "df825b2372b56398ccb46a2f29e31760d68e468d841518a783046b56c28cfc12d789a725469640ef0db5b557cbe9117f"
     "97d808df3f32c9610e5ef7822593e5ee1289b7f1993ba4406d84926ca459cbcb00d77369492e9363a7ac6191652c8d18"
     "d1c94422fd0e579bcfff161b945072743a4934e650373ecc40acebb84ff209b7c8ba5d5b7cd4a786ba1174323284223",
     "4ead1df0ee665f62ede47081d95f32cab392f9b491bf8afd6fd1736403b9b24e", "e22aa5fd7a08a354123bfb9d09b3f23a",
     "Sun Nov 23 21:59:00 UTC 2025", "hw7+pzb9pI3g01H9ZG+L+zASpBGjFE3ABm9MKAj7q/Y="},
    {// private value a
     "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f"
     "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     // server B
     "cf8dfa5e06dab37c638ff5421978f897acc9458352faf754d06c5586033787dbd2b8725bc7b9eb404791941b06ba0c82"
     "e7308b5855cb4b041c19f7ea8a8f655bf3c9e5c6762efdfc96bdb29e63c89160fc0e37bef80046e460fae35d9c03f36c"
     "faa6fdc212e5e9e9071b076c338526e44efe2a0c9e9c4463d257e065dccd920012385fb31d82e5599cfe8fc7b05d8117"
     "d10733444fea98576825376adc3dd071c6d5f66a2e8da949efa0455022ff5a51b51ee98500a6e358524615be7c6f4635"
     "dcc4004d90f736965d50edea854d521e0cf0492ef5d5103a2f56027af524c43d00d9b75fc05ef9dcad91775c25719e5f"
     "c2873fec341e2b0c17f192b2d8ca10e84906c843e916917f9f635ebddf192cedfbee425f6cfef4e2ec53be43565ecdde"
     "c8d2718c8b6c165f533bb7293f50986a5479d3ac7e04b922793cabc3672e47a777621d5b93212aa9cfd4ff3ce0ca0b4c"
     "2445a0277a663c0a978e47e6228d17578305f6e31d6fa31d1bb3087053787e7f5b9862c75ebde6945e5f5d7e4ccea03f",
     "7a", "eu-west-1_QqQqQqQqQ", "u", "x", "AAAA", 1675123259LL,
     // expected A
     "b44dc59bbd143e48491099bca14200347561c1cb6670d4b4f3ad447fb7da4fbd07122f2c48a3b29f33e05bacbd0715d8"
     "324bda324495318fbfa2680912e3d017989fceb610f4dffe8e084fa7b67652fd198702dee863233be5fb553e7abc7f3a"
     "a5740127b1444195776b12a0d3d32b618f02f1702e5a6ad61f07a8caf2b3d27a967f9e0564caecb0bd9ec80394e5e53a"
     "0bee7f66845c62be886013a8ea9e3b61be5b62ee661d0429c2c86d08eaadb2e45b24f3cc5ab8723f61d35f1ddd00f669"
     "2edde2cf018090efc8e0cf6e66f076c998eed3e7bcba69a537a7fe2f4a983336d79e385ac8aa3dafe3f1fcc365dfabf7"
     "83a4fa41ab24c03f9f2d11aba07e3bddecca789a54efbe024f97dd1824d6081654d79c716adcc05bcaa2be581aee8f11"
     "a61ea2ef593a7bf011d7ae67473ad3da5c01c1ed697e11949315f201ad0b4f34e2037c36349a99959e1f957fa26f6fa5"
     "bc4e981872b81efa5ad59a5ae6d3402898639a648512da82ebf4c724cd29145858ace1f1203a9b59de8c299832b5485d",
     "e651ee86d7d6463e0b6adea56b2a17cc9b8fd5ba121f22ce28e17746cd3932cf", "71058a2b130be5c454f5a0bbf622d1bd",
     "Tue Jan 31 00:00:59 UTC 2023", "Nd/7knaTUZmvSHLzJubLV+hMUoRDP+GvyQVpuWQRCw4="}};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// SrpVector. Without it a failing case would be shown as the raw bytes of the struct, which are
// only pointers. Pool and user are enough to tell the vectors apart and keep the password out of
// the log.
void PrintTo(const SrpVector& vector, std::ostream* out) { *out << vector.user_pool_id << " " << vector.user_id; }

class CognitoSrpKnownAnswer : public ::testing::TestWithParam<SrpVector> {};

// The checks follow the order of the computation: A, then u, then the key, then the signature.
// Each result feeds the later ones, so the first failing line names the stage that broke. EXPECT
// rather than ASSERT lets the remaining stages still report.
TEST_P(CognitoSrpKnownAnswer, MatchesTheReferenceHelper) {
  const auto& vector = GetParam();
  // Passing the private value fixes A and everything derived from it. The constructor without it
  // gives a different A each time, which could not be compared with stored answers.
  CognitoSrp srp(vector.user_pool_id, vector.private_value);
  EXPECT_EQ(srp.large_a_hex(), vector.large_a);
  EXPECT_EQ(srp.scrambling_value_hex(vector.server_b), vector.scrambling_value);
  // The key comes back as raw bytes, so it is hex encoded before it is compared with the text in
  // the vector. User id and password enter only from this stage on; if u matched above and this
  // fails, look at the salt, the password encoding or the derivation.
  EXPECT_EQ(hex_encode(srp.password_authentication_key(vector.user_id, vector.password, vector.server_b, vector.salt)),
            vector.derived_key);

  // A fixed moment instead of the current time makes the formatted text predictable.
  auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(vector.epoch_seconds));
  EXPECT_EQ(cognito_srp_timestamp(when), vector.timestamp);
  // The claim gets the timestamp stored in the vector, not the one formatted above, so a
  // formatting error fails only its own check and leaves the signature result meaningful.
  auto claim = srp.password_claim(vector.user_id, vector.password, vector.server_b, vector.salt, vector.secret_block,
                                  vector.timestamp);
  EXPECT_EQ(claim.signature, vector.signature);
  // The signature covers the secret block and the timestamp, so both must leave the claim
  // character for character as they were signed. Re-encoding either one would make the service
  // compute a different signature.
  EXPECT_EQ(claim.secret_block, vector.secret_block);
  EXPECT_EQ(claim.timestamp, vector.timestamp);
}

// With no name generator given, the cases are numbered by their position in the array, 0 to 2.
// Inserting a vector in the middle therefore renames those after it.
INSTANTIATE_TEST_SUITE_P(ReferenceVectors, CognitoSrpKnownAnswer, ::testing::ValuesIn(VECTORS));

// Guards against a signature that ignores the password. Only one letter is added, "staple"
// becoming "stapler"; pool, private value, B, salt, secret block and timestamp stay those of the
// first vector, so nothing else can explain a difference.
TEST(CognitoSrp, AnotherPasswordGivesAnotherSignature) {
  const auto& vector = VECTORS[0];
  CognitoSrp srp(vector.user_pool_id, vector.private_value);
  auto claim = srp.password_claim(vector.user_id, "correct horse battery stapler", vector.server_b, vector.salt,
                                  vector.secret_block, vector.timestamp);
  EXPECT_NE(claim.signature, vector.signature);
}

// Both objects use the same pool, so only the private value each one draws for itself can make A
// differ. A constant or repeated value would give equal strings.
TEST(CognitoSrp, FreshPrivateValuesDiffer) {
  CognitoSrp first("eu-west-1_AbCdEfGhI");
  CognitoSrp second("eu-west-1_AbCdEfGhI");
  EXPECT_NE(first.large_a_hex(), second.large_a_hex());
  // The bound is below the full 768 digits because leading zeros are not printed. Falling to 700
  // would take 68 leading zero digits, far too unlikely to make the test unstable, while a
  // truncated or very small A is still caught.
  EXPECT_GT(first.large_a_hex().size(), 700u);
}

// Each call spoils one argument and takes the rest from the first vector, which is known to
// succeed, so the exception can only come from the spoiled one.
TEST(CognitoSrp, RefusesMalformedOrDegenerateChallenges) {
  const auto& vector = VECTORS[0];
  CognitoSrp srp(vector.user_pool_id, vector.private_value);
  // The modulus of the group, passed below as a server B. It is not zero as text but is zero
  // modulo itself, so a check that merely compares B with "0" would let it through.
  const std::string prime =
      "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
      "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
      "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf0598da48361c55d39a69163fa8fd24cf5f"
      "83655d23dca3ad961c62f356208552bb9ed529077096966d670c354e4abc9804f1746c08ca18217c32905e462e36ce3b"
      "e39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf6955817183995497cea956ae515d2261898fa0510"
      "15728e5a8aaac42dad33170d04507a33a85521abdf1cba64ecfb850458dbef0a8aea71575d060c7db3970f85a6e1e4c7"
      "abf5ae8cdb0933d71e8c94e04a25619dcee3d2261ad2ee6bf12ffa06d98a0864d87602733ec86a64521f2b18177b200c"
      "bbe117577a615d6c770988c0bad946e208e24fa074e5ab3143db5bfce0fd108e4b82d120a93ad2caffffffffffffffff";
  // "0" and the prime are both zero modulo the prime, which SRP requires the client to reject.
  // "12zz" catches a parser that stops at the first bad digit and goes on with 12, "-5" one that
  // accepts a sign, and the last entry is empty.
  for (const std::string& bad_b : {std::string("0"), prime, std::string("12zz"), std::string("-5"), std::string()}) {
    // The label is cut to eight characters so that the prime does not flood the message; cutting
    // the empty string at position 0 is valid and gives an empty label.
    EXPECT_THROW(srp.password_authentication_key(vector.user_id, vector.password, bad_b, vector.salt),
                 std::invalid_argument)
        << bad_b.substr(0, 8);
  }
  // B is valid again here, so the refusal has to come from the salt: "s", "l" and "t" are not hex
  // digits.
  EXPECT_THROW(srp.password_authentication_key(vector.user_id, vector.password, vector.server_b, "salt"),
               std::invalid_argument);
  // The blank and the "!" lie outside the base64 alphabet. The key itself can be derived from
  // these arguments, so this covers the decoding of the secret block alone.
  EXPECT_THROW(srp.password_claim(vector.user_id, vector.password, vector.server_b, vector.salt, "not base64!",
                                  vector.timestamp),
               std::invalid_argument);
}

}  // namespace
}  // namespace vyn_sync
