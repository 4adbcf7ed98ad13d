#include "txn/login.h"

#include <array>
#include <cstring>

#include "card/pin.h"
#include "card/route.h"
#include "card/write_with_tac.h"
#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/secret.h"
#include "crypto/session.h"
#include "crypto/sha1.h"
#include "pcsc/registry.h"
#include "txn/authorise.h"

namespace txn {
namespace {

constexpr std::size_t kAcquirerBufferBytes = 128;
constexpr std::size_t kLoginRecordBytes = 28;
constexpr std::string_view kLoginCode = "2500";
constexpr std::size_t kAccountChars = 16;
constexpr std::size_t kIssuerChars = 8;
const std::uint8_t kZeroIv[crypto::kDesBlock] = {};

// Characters of a field up to its first zero byte.
std::string FieldText(const std::uint8_t* p, std::size_t width) {
  const auto* chars = reinterpret_cast<const char*>(p);
  return std::string(chars, strnlen(chars, width));
}

// The bulk read: the three records one after the other (10, 32, 18 bytes).
void TakeBulk(const std::uint8_t* answer, const TransactionData& out) {
  out.issuer = FieldText(answer + 2, kIssuerChars);
  out.remark = card::HexText(answer + 12, 30);
  out.account = FieldText(answer + 44, kAccountChars);
}

Status ReadOneByOne(std::int32_t slot, const TransactionData& out) {
  card::Response r{};
  std::uint8_t n = 0;
  if (const Status st = card::ReadRecord(slot, 1, 10, n, r); !status::IsCardSuccess(st)) return st;
  out.issuer = FieldText(r.data() + 2, kIssuerChars);
  r.fill(0);
  if (const Status st = card::ReadRecord(slot, 2, 32, n, r); !status::IsCardSuccess(st)) return st;
  out.remark = n > 2 ? card::HexText(r.data() + 2, n - 2u) : std::string();
  r.fill(0);
  if (const Status st = card::ReadRecord(slot, 3, 18, n, r); !status::IsCardSuccess(st)) return st;
  out.account = FieldText(r.data() + 2, kAccountChars);
  return status::kOk;
}

Status Encrypt(const crypto::DesKey& key, const std::uint8_t* in, std::int32_t n, std::string& hexOut) {
  crypto::Secret<32> out;
  std::int32_t length = n;
  if (crypto::DesEncrypt(&key, &length, in, out.data(), crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv) !=
      status::kOk)
    return status::kSessionCrypt;
  hexOut = card::HexText(out.data(), static_cast<std::size_t>(length));
  return status::kOk;
}

}  // namespace

Status ReadTransactionData(std::int32_t slot, const TransactionData& out) {
  out.issuer.clear();
  out.remark.clear();
  out.account.clear();
  if (!status::IsCardSuccess(card::SelectFinancialApplication(slot))) return status::kOk;
  if (const Status st = card::SelectEf(slot, card::kEfAccounts16); !status::IsCardSuccess(st)) return st;
  std::array<std::uint8_t, card::kExtendedReadBufferBytes> all{};
  std::int32_t length = 0;
  if (status::IsCardSuccess(card::ReadRecordsFromExtended(slot, 1, 0, length, all))) {
    TakeBulk(all.data(), out);
    return status::kOk;
  }
  return ReadOneByOne(slot, out);
}

Status LoginAuthen(std::int32_t slot, OptionalText wrappedKey, OptionalText keyDigest, OptionalText acquirer,
                   const LoginOutputs& out, OptionalText readerName, OptionalText readerList, OptionalText pin) {
  (void)slot;  // the slot comes from the reader's name
  if (!wrappedKey || !keyDigest || !acquirer) return status::kArgumentMissing;
  crypto::SessionKey sessionKey;
  if (const Status st = crypto::UnwrapSessionKey(keyDigest, wrappedKey, sessionKey); st != status::kOk) return st;
  crypto::DesKey key;
  std::memcpy(key.data(), sessionKey.data(), sessionKey.size());

  // The acquirer data decodes into 128 bytes: a longer text is refused.
  if (acquirer->size() > kMaxAcquirerChars) return status::kBadLength;
  crypto::Secret<kAcquirerBufferBytes> cipher;
  const auto acquirerChars = static_cast<std::int32_t>(acquirer->size());
  if (crypto::HexDecodeCopy(acquirerChars, acquirer->data(), cipher.data()) != 0) return status::kBadHex;
  crypto::Secret<kAcquirerBufferBytes> plain;
  std::int32_t plainLength = (acquirerChars + 1) / 2;
  if (crypto::DesDecrypt(&key, &plainLength, plain.data(), cipher.data(), crypto::kTwoKeyTdes, crypto::kCbc,
                         kZeroIv) != status::kOk ||
      plainLength < static_cast<std::int32_t>(kAcquirerBytes))
    return status::kSessionCrypt;

  const std::string name(readerName.value_or(std::string_view{}));
  if (name.size() > kMaxLoginReaderChars) return status::kBadLength;
  const std::int32_t cardSlot = pcsc::FindReaderSlot(name.c_str());
  if (const Status st = ReadTransactionData(cardSlot, out.txn); st != status::kOk) return st;

  const std::optional<card::ReaderClass> readerClass = ClassOfReader(name, readerList);
  if (!readerClass) return status::kReaderUnclassified;
  if (*readerClass == card::ReaderClass::kOrdinary) {
    if (!pin) return status::kNoPin;
    if (!pin->empty()) {
      if (const Status st = VerifyPinText(cardSlot, *pin); st != status::kOk) return st;
    }
  }

  crypto::Secret<kLoginRecordBytes> record;
  std::memcpy(record.data(), kLoginCode.data(), kLoginCode.size());
  std::memcpy(record.data() + 4, plain.data(), kAcquirerBytes);
  std::memcpy(record.data() + 12, out.txn.account.data(), std::min(out.txn.account.size(), kAccountChars));
  // The write's statuses stay local: the login changes no status register.
  std::int32_t cardStatus = 0;
  std::int32_t otherStatus = 0;
  std::int32_t answerLength = 0;
  crypto::WipedString answerHex;
  const card::ResponseOutputs answer{{cardStatus, otherStatus}, answerLength, answerHex};
  const Status written = card::WriteRecordWithTac(cardSlot, kWriteParameters, record.span(), answer);
  if (!status::IsCardSuccess(written)) return written;
  crypto::WipedString tacHex;
  if (!ExtractSnumTac(answerHex, out.respSnum, tacHex)) return status::kFailed;

  // T, then T followed by the first 8 bytes of the acquirer data.
  crypto::Secret<16> tacAndAcquirer;
  crypto::HexDecodeCopy(16, tacHex.data(), tacAndAcquirer.data());
  crypto::WipeString(tacHex);
  std::memcpy(tacAndAcquirer.data() + 8, plain.data(), kAcquirerBytes);
  if (Encrypt(key, tacAndAcquirer.data(), 8, out.respTac) != status::kOk ||
      Encrypt(key, tacAndAcquirer.data(), 16, out.encAcqData) != status::kOk)
    return status::kSessionCrypt;
  std::array<std::uint8_t, crypto::kSha1DigestBytes> digest{};
  crypto::Sha1Digest(16, tacAndAcquirer.data(), digest.data());
  out.sha1AcqData = card::HexText(digest.data(), digest.size());
  return status::kOk;
}

}  // namespace txn
