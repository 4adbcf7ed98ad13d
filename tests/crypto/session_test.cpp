// The built-in key, the sealed blocks and the session-key services, against
// the deployment file the module was built with. The "server side" of these
// tests wraps and encrypts with OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/builtin_key.h"
#include "crypto/deployment_data.h"
#include "crypto/deployment_file.h"
#include "crypto/sealed_block.h"
#include "crypto/session.h"
#include "openssl_oracle.h"
#include "test_support.h"
#include "tests/status/status_matchers.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

// The file is read once: the initializer of ok runs on the first call and fills d, which is
// declared above it and so already exists. A failed read is reported again on each call, and d is
// returned as the reader left it.
const crypto::Deployment& Built() {
  static crypto::Deployment d;
  static const bool ok = [] {
    std::string error;
    return crypto::ReadDeploymentFile(LUMO_TEST_DEPLOYMENT_FILE, d, error);
  }();
  EXPECT_TRUE(ok);
  return d;
}

// The first 16 bytes, which is a two-key TDEA key. Callers that pass it to the OpenSSL helper as a
// 24-byte key extend it first.
Bytes Kek() { return Bytes(Built().keyEncryptionKey.data(), Built().keyEncryptionKey.data() + 16); }

// CBC with PKCS #5 under a two-key TDEA key, as the bank's server does it.
std::string ServerEncrypt(const Bytes& key16, const Bytes& plain) {
  // The caller's key stays 16 bytes; the copy gets eight zero bytes after the two halves. PKCS #5
  // adds 1 to 8 bytes, so 8 bytes of plaintext become 16 of ciphertext, or 32 hex characters.
  Bytes key = key16;
  key.resize(24);
  return ToHex(crypto_test::OpensslCipher(1, 1, true, true, key.data(), plain.data(), plain.size()));
}

// Gives 40 upper-case hex characters, the form in which the digest travels beside a wrapped key.
std::string Sha1Hex(const Bytes& b) { return ToHex(crypto_test::OpensslSha1(b.data(), b.size())); }

// Each half is one big-endian 64-bit number. The first moves right by one bit and loses its lowest
// bit; the second moves left by one and its top bit comes back at the bottom, so 8000000000000001
// becomes 0000000000000003. The third case carries a bit across a byte border: 80 in the last byte
// becomes 0100.
TEST(BuiltinKey, ShiftsTheFirstHalfAndRotatesTheSecond) {
  struct Case {
    const char* constants;
    const char* key;
  };
  const Case cases[] = {
      {"0100000000000080" "8000000000000001", "0080000000000040" "0000000000000003"},
      {"FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF", "7FFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF"},
      {"8000000000000000" "0000000000000080", "4000000000000000" "0000000000000100"},
      {"0123456789ABCDEF" "FEDCBA9876543210", "0091A2B3C4D5E6F7" "FDB97530ECA86421"},
  };
  for (const Case& c : cases) {
    crypto::DesKey key;
    // The vector from FromHex is a temporary that lives until this call ends, so its data pointer
    // must not be kept any longer.
    crypto::BuiltinKeyFromConstants(FromHex(c.constants).data(), key);
    // The sixteen computed bytes are followed by eight zeros, which fill the 24-byte key.
    EXPECT_EQ(ToHex(key.data(), 24), std::string(c.key) + "0000000000000000") << c.constants;
  }
}

// The key is reached by two routes, from the data compiled into the module and from the constants
// in the file read at run time. They differ if the module was built with another deployment file.
TEST(BuiltinKey, IsAssembledFromTheDeploymentConstants) {
  crypto::DesKey built;
  crypto::BuildBuiltinKey(built);
  crypto::DesKey expected;
  crypto::BuiltinKeyFromConstants(Built().builtinKeyConstants.data(), expected);
  EXPECT_EQ(ToHex(built.data(), 24), ToHex(expected.data(), 24));
  EXPECT_EQ(crypto::deployment::IsTestDeployment(), Built().test);
}

TEST(SealedBlocks, HaveTheirLengthsAndOpenToTheDeploymentPlaintexts) {
  const auto first = crypto::deployment::FirstSealedBlock();
  const auto second = crypto::deployment::SecondSealedBlock();
  // A sealed block is a 4-byte big-endian length followed by that many ciphertext bytes. The
  // 16-byte key gains 8 bytes of padding, which gives 24, or 00000018.
  ASSERT_EQ(first.size(), 4u + 24u);
  EXPECT_EQ(ToHex(first.data(), 4), "00000018");
  ASSERT_GE(second.size(), 4u + 64u);
  // A text under 64 characters leaves the ciphertext at 64 bytes however short it is, so its
  // length does not give the text's length away. A longer text may need a longer block, and then
  // only the lower bound above is checked.
  if (Built().admittedOrigins.size() < 64) EXPECT_EQ(ToHex(second.data(), 4), "00000040");

  crypto::KeyEncryptionKeyBuffer kek;
  ASSERT_STATUS(crypto::OpenKeyEncryptionKey(kek), status::kOk);
  // Seventeen bytes are compared to show that a zero follows the 16 key bytes.
  EXPECT_EQ(ToHex(kek.data(), 17), ToHex(Kek()) + "00");

  crypto::AdmittedOriginsText origins;
  ASSERT_STATUS(crypto::OpenAdmittedOrigins(origins), status::kOk);
  // The string is built from a bare pointer, so this also relies on the zero that ends the opened
  // text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(origins.data())), Built().admittedOrigins);
}

TEST(SealedBlocks, MalformedBlocksAndSmallOutputsAreRefused) {
  crypto::DesKey key;
  crypto::BuildBuiltinKey(key);
  const Bytes plain = {'a', 'b', 'c'};
  const Bytes block = crypto::SealBlock(key, plain);
  // Three bytes are padded to one cipher block of 8, and the length field adds 4.
  ASSERT_EQ(block.size(), 12u);
  std::uint8_t out[16];
  // Starts at -1 so that the check for 3 proves the length was written.
  std::int32_t length = -1;
  ASSERT_STATUS(crypto::OpenSealedBlock(key, block, out, &length), status::kOk);
  EXPECT_EQ(length, 3);
  // The fourth byte is the zero placed after the text "abc".
  EXPECT_EQ(ToHex(out, 4), "61626300");

  // Three bytes cannot hold the length field. With 11 the field is whole and says 8, but only 7
  // ciphertext bytes follow.
  EXPECT_STATUS(crypto::OpenSealedBlock(key, std::span(block).first(3), out), status::kCipherMissing);
  EXPECT_STATUS(crypto::OpenSealedBlock(key, std::span(block).first(11), out), status::kCipherMissing);
  // The text and its zero would fit in 4 bytes, yet 8 are refused: the room has to exceed the
  // ciphertext's size, not the text's.
  EXPECT_STATUS(crypto::OpenSealedBlock(key, block, std::span(out).first(8)), status::kCipherMissing);
  Bytes huge = block;
  // The length field becomes FF000008, which is negative as a signed 32-bit number and far beyond
  // the block as an unsigned one.
  huge[0] = 0xFF;
  EXPECT_STATUS(crypto::OpenSealedBlock(key, huge, out), status::kCipherMissing);
}

TEST(KeyEncryptionKey, OpensAReaderListTheServerSealed) {
  const std::string list = "Vendor PinPad A;Other Reader 2;";
  const std::string hex = ServerEncrypt(Kek(), Bytes(list.begin(), list.end()));
  crypto::KekPlaintext out;
  std::int32_t length = 0;
  ASSERT_STATUS(crypto::DecryptWithKeyEncryptionKey(hex, out, &length), status::kOk);
  // The list has 31 characters, so one byte of padding completes four cipher blocks. The reported
  // length leaves the padding out.
  EXPECT_EQ(length, static_cast<std::int32_t>(list.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), list);

  // Text of 2048 characters is the most it takes.
  const std::string big = ServerEncrypt(Kek(), Bytes(1016, 'r'));
  // 1016 bytes and 8 of padding make 1024 bytes, two hex characters each.
  ASSERT_EQ(big.size(), 2048u);
  ASSERT_STATUS(crypto::DecryptWithKeyEncryptionKey(big, out, &length), status::kOk);
  EXPECT_EQ(length, 1016);
  EXPECT_STATUS(crypto::DecryptWithKeyEncryptionKey(big + "00", out), status::kBadLength);
  // Not a ciphertext of ours: the cipher's code, with an empty text.
  const Bytes junkPlain = FromHex("00112233445566FF");
  // One block encrypted without padding, whose plaintext ends in FF. Read as a padding count that
  // is 255, more than a block of 8 can hold. The lambda's 24-byte key is a temporary that lasts
  // until the call returns.
  Bytes raw = crypto_test::OpensslCipher(1, 0, true, false, [] { Bytes k = Kek(); k.resize(24); return k; }().data(),
                                         junkPlain.data(), 8);
  const status::Status st = crypto::DecryptWithKeyEncryptionKey(ToHex(raw), out, &length);
  EXPECT_STATUS(st, status::kCipherPadding);
  // Even after a refusal, length must be a valid index into out with a zero byte there.
  EXPECT_EQ(out[static_cast<std::size_t>(length)], 0);
}

// Both fields are hex text. The digest is taken over the plaintext key, not over the wrapped
// bytes, so it can be checked only after decryption.
struct Wrapped {
  std::string digest;
  std::string wrapped;
};

Wrapped WrapForPage(const Bytes& plain) { return {Sha1Hex(plain), ServerEncrypt(Kek(), plain)}; }

TEST(UnwrapSessionKey, AcceptsTheServersKeyAndDigestInEitherCase) {
  const Bytes key = FromHex("00112233445566778899AABBCCDDEEFF");
  Wrapped w = WrapForPage(key);
  // 16 key bytes and 8 of padding give 24 bytes, hence 48 characters.
  ASSERT_EQ(w.wrapped.size(), 48u);
  // The list holds its own copies of both spellings for the whole loop: the upper case that ToHex
  // writes, and the lower case the lambda makes from it.
  for (const std::string& digest : {w.digest, [&] {
         std::string lower = w.digest;
         for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return lower;
       }()}) {
    crypto::SessionKey out;
    ASSERT_STATUS(crypto::UnwrapSessionKey(digest, w.wrapped, out), status::kOk);
    EXPECT_EQ(ToHex(out.data(), 16), ToHex(key));
  }
}

TEST(UnwrapSessionKey, RefusalsInTheirOrder) {
  const Bytes key = FromHex("00112233445566778899AABBCCDDEEFF");
  const Wrapped w = WrapForPage(key);
  std::string oneOff = w.digest;
  // Still 40 valid hex characters, so only the comparison of digests can refuse it.
  oneOff[7] = oneOff[7] == '0' ? '1' : '0';
  std::string notHex = w.digest;
  // The colon comes right after '9' in ASCII, which tests the edge of a digit check. A digest that
  // is not hex counts as a mismatch and has no code of its own.
  notHex[39] = ':';
  // Its digest is right for these 8 bytes, so the refusal can only come from the plaintext being
  // too short.
  const Wrapped shortKey = WrapForPage(FromHex("0011223344556677"));
  struct Case {
    const char* what;
    crypto::OptionalText digest;
    crypto::OptionalText wrapped;
    status::Status expected;
  };
  const std::string long130(130, '0');
  const std::string digest39 = w.digest.substr(0, 39);
  const std::string digest41 = w.digest + "0";
  const std::string zeros48(48, '0');
  // Missing arguments and wrong lengths are answered before any decryption. In the "bad padding"
  // row the digest would not match either, so its code shows that a failed unwrap is reported
  // ahead of a digest mismatch. An empty wrapped key passes the length check and fails as an
  // unwrap.
  const Case cases[] = {
      {"digest missing", std::nullopt, w.wrapped, status::kArgumentMissing},
      {"wrapped key missing", w.digest, std::nullopt, status::kArgumentMissing},
      {"digest 39", digest39, w.wrapped, status::kBadLength},
      {"digest 41", digest41, w.wrapped, status::kBadLength},
      {"empty digest", "", w.wrapped, status::kBadLength},
      {"wrapped 130", w.digest, long130, status::kBadLength},
      {"digest one character off", oneOff, w.wrapped, status::kDigestMismatch},
      {"digest not hex", notHex, w.wrapped, status::kDigestMismatch},
      {"bad padding", w.digest, zeros48, status::kSessionKeyUnwrap},
      {"empty wrapped key", w.digest, "", status::kSessionKeyUnwrap},
      {"plaintext shorter than a key", shortKey.digest, shortKey.wrapped, status::kSessionKeyUnwrap},
  };
  for (const Case& c : cases) {
    crypto::SessionKey out;
    EXPECT_EQ(crypto::UnwrapSessionKey(c.digest, c.wrapped, out), c.expected) << c.what;
    // The key must read as sixteen zero bytes after each refusal, so no partly unwrapped key
    // reaches the caller, even when only the digest was wrong.
    EXPECT_EQ(ToHex(out.data(), 16), std::string(32, '0')) << c.what;
  }
}

TEST(UnwrapSessionKey, LongerPlaintextUpToSixtyFourBytesGivesItsFirstSixteen) {
  // With padding, 17 bytes become 24 and 63 become 64, the largest wrapped size, which is 128 hex
  // characters.
  for (std::size_t n : {17u, 24u, 40u, 56u, 63u}) {
    auto rng = crypto_test::Rng(n);
    const Bytes plain = crypto_test::RandomBytes(rng, n);
    const Wrapped w = WrapForPage(plain);
    ASSERT_LE(w.wrapped.size(), 128u);
    crypto::SessionKey out;
    ASSERT_STATUS(crypto::UnwrapSessionKey(w.digest, w.wrapped, out), status::kOk) << n;
    // The digest covers all n bytes, while the key is only the first 16.
    EXPECT_EQ(ToHex(out.data(), 16), ToHex(Bytes(plain.begin(), plain.begin() + 16))) << n;
  }
  // 64 ciphertext bytes whose padding count is 0: the whole 64 bytes are
  // the plaintext, and the digest covers them all.
  Bytes plain(64, 0x5A);
  // The last byte is where the padding count is read. Encryption below adds no padding, since
  // padding would make 72 bytes, or 144 characters, and exceed the limit.
  plain[63] = 0;
  Bytes kek = Kek();
  kek.resize(24);
  const std::string wrapped = ToHex(crypto_test::OpensslCipher(1, 1, true, false, kek.data(), plain.data(), 64));
  ASSERT_EQ(wrapped.size(), 128u);
  crypto::SessionKey out;
  EXPECT_STATUS(crypto::UnwrapSessionKey(Sha1Hex(plain), wrapped, out), status::kOk);
}

// Holds one session key with its wrapped form, and lets each test compare the functions that
// unwrap on each call with those that take a key already unwrapped.
class SessionData : public ::testing::Test {
 protected:
  const Bytes m_key = FromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  // Built from m_key, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  const Wrapped m_wrapped = WrapForPage(m_key);

  // The same work under the key unwrapped once: it must answer what the
  // unwrapping forms answer, code and text alike.
  status::Status Under(bool encrypt, std::int32_t n, crypto::OptionalText data, std::string& result) const {
    // The key is unwrapped afresh on each call, so no state carries over from one use to the next.
    crypto::SessionKey key;
    EXPECT_STATUS(crypto::UnwrapSessionKey(m_wrapped.digest, m_wrapped.wrapped, key), status::kOk);
    return encrypt ? crypto::EncryptHexUnder(key, n, data, result) : crypto::DecryptHexUnder(key, n, data, result);
  }
};

TEST_F(SessionData, DecryptsWhatTheServerEncrypted) {
  const std::string record = "0123456789 transaction record";
  const std::string hex = ServerEncrypt(m_key, Bytes(record.begin(), record.end()));
  // The old text shows that a success replaces the result and does not append to it.
  std::string result = "old";
  // The count is in bytes, half the number of hex characters. The record's 29 bytes are padded to
  // 32, so the count is 32 for 64 characters, and the result has 58.
  ASSERT_EQ(crypto::SessionDecryptHex(m_wrapped.digest, m_wrapped.wrapped, static_cast<std::int32_t>(hex.size() / 2), hex, result),
            status::kOk);
  EXPECT_EQ(result, ToHex(Bytes(record.begin(), record.end())));
  std::string under;
  ASSERT_STATUS(Under(false, static_cast<std::int32_t>(hex.size() / 2), hex, under), status::kOk);
  EXPECT_EQ(under, result);
}

TEST_F(SessionData, EncryptsWhatTheServerDecrypts) {
  std::string result;
  ASSERT_STATUS(crypto::SessionEncryptHex(m_wrapped.digest, m_wrapped.wrapped, 8, "0011223344556677", result), status::kOk);
  // Eight bytes fill a block, so a whole block of padding follows: 16 bytes, 32 characters.
  ASSERT_EQ(result.size(), 32u);
  EXPECT_EQ(result, ServerEncrypt(m_key, FromHex("0011223344556677")));
  // The largest input: 3200 bytes.
  const std::string big(6400, 'A');
  // 6400 characters is the limit on the input only; with padding the result has 3208 bytes, or
  // 6416 characters.
  ASSERT_STATUS(crypto::SessionEncryptHex(m_wrapped.digest, m_wrapped.wrapped, 3200, big, result), status::kOk);
  EXPECT_EQ(result, ServerEncrypt(m_key, FromHex(big)));
  std::string under;
  ASSERT_STATUS(Under(true, 3200, big, under), status::kOk);
  EXPECT_EQ(under, result);
  ASSERT_STATUS(Under(true, 8, "0011223344556677", under), status::kOk);
  EXPECT_EQ(under, ServerEncrypt(m_key, FromHex("0011223344556677")));
}

TEST_F(SessionData, Refusals) {
  struct Case {
    const char* what;
    bool encrypt;
    std::int32_t n;
    crypto::OptionalText data;
    status::Status expected;
  };
  // The count 3201 agrees with these 6402 characters, so only the size limit can refuse them.
  const std::string tooLong(6402, '0');
  // A count that disagrees with the text is refused before the digits are looked at. The bad
  // digits ':' and 'g' come right after '9' and 'f' in ASCII. Decrypting nothing fails because
  // padded ciphertext has at least one block, and a count of 0 does not excuse missing data.
  const Case cases[] = {
      {"15 characters for 8 bytes", false, 8, "00112233445566F", status::kValueOutOfRange},
      {"15 characters for 8 bytes", true, 8, "00112233445566F", status::kValueOutOfRange},
      {"negative count", false, -4, "", status::kValueOutOfRange},
      {"over 6400 characters", true, 3201, tooLong, status::kValueOutOfRange},
      {"data missing", false, 0, std::nullopt, status::kArgumentMissing},
      {"bad hex", false, 8, "00112233445566:7", status::kBadHex},
      {"bad hex", true, 8, "0011223344556g:7", status::kBadHex},
      {"does not decrypt", false, 8, "0000000000000000", status::kSessionCrypt},
      {"nothing to decrypt", false, 0, "", status::kSessionCrypt},
  };
  for (const Case& c : cases) {
    std::string result = "untouched";
    const auto st = c.encrypt ? crypto::SessionEncryptHex(m_wrapped.digest, m_wrapped.wrapped, c.n, c.data, result)
                              : crypto::SessionDecryptHex(m_wrapped.digest, m_wrapped.wrapped, c.n, c.data, result);
    // "0000000000000000" might decrypt to a valid count by chance; it does not
    // under this key.
    EXPECT_EQ(st, c.expected) << c.what;
    // A refusal must leave the caller's text alone. The same string then goes to Under without
    // being reset, so the second check covers both calls.
    EXPECT_EQ(result, "untouched") << c.what;
    EXPECT_STATUS(Under(c.encrypt, c.n, c.data, result), c.expected) << c.what << ", under the unwrapped key";
    EXPECT_EQ(result, "untouched") << c.what << ", under the unwrapped key";
  }
  // Unwrapping comes first.
  std::string result;
  // One byte is not a whole cipher block either, yet the answer is the code of the failed unwrap.
  EXPECT_STATUS(crypto::SessionDecryptHex(m_wrapped.digest, "", 1, "00", result), status::kSessionKeyUnwrap);
  EXPECT_STATUS(crypto::SessionEncryptHex(std::nullopt, m_wrapped.wrapped, 1, "00", result), status::kArgumentMissing);
}

}  // namespace
