#include "txn/authorise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "card/pin.h"
#include "card/write_with_tac.h"
#include "crypto/hex.h"
#include "crypto/secret.h"
#include "crypto/session.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "ui/content.h"
#include "ui/try_firm.h"

namespace txn {
namespace {

constexpr std::size_t kPinBlockBufferBytes = 16;
constexpr std::string_view kNoPinDigits = "FFFFFFFFFFFFFFFF";
constexpr int kMaxWrites = 3;

// The transaction codes in the order they are tried; the first match wins.
struct CodeRule {
  std::string_view code;    // compared without case over its own length
  std::size_t length;       // the record length the code requires; 0 any
  std::size_t accountAt;    // the field <Tag2> is checked against; npos none
  std::size_t secondAt;     // the field <Tag4> is checked against (first checks); npos none
  const char* amountTag;    // the tag the amount (bytes 4 to 17) is checked against; null none
  bool amountIsTag2;        // FX01: <Tag2> holds the amount
};
constexpr std::size_t kNone = std::string_view::npos;
constexpr std::size_t kAmountAt = 4;
constexpr CodeRule kCodeRules[] = {
    {"252", 80, 64, 48, "Tag6", false},    {"253", 85, 53, kNone, "Tag4", false},
    {"254", 94, 78, kNone, "Tag4", false}, {"2561", 64, 48, kNone, "Tag4", false},
    {"2562", 64, 48, kNone, "Tag4", false}, {"2563", 64, 48, kNone, "Tag4", false},
    {"2564", 64, 48, kNone, "Tag4", false}, {"2566", 0, kNone, kNone, nullptr, false},
    {"251", 64, 48, kNone, "Tag4", false}, {"258", 0, kNone, kNone, nullptr, false},
    {"MV20", 0, 48, kNone, "Tag4", false}, {"FX01", 0, kNone, kNone, "Tag2", true},
};

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Fold(std::uint8_t c) { return Fold(static_cast<char>(c)); }

const CodeRule* FindCodeRule(const std::uint8_t* record) {
  for (const CodeRule& rule : kCodeRules) {
    bool same = true;
    for (std::size_t i = 0; i < rule.code.size() && same; ++i) same = Fold(record[i]) == Fold(rule.code[i]);
    if (same) return &rule;
  }
  return nullptr;
}

Status CheckTag(const std::uint8_t* field, const char* content, const char* tag, FieldWidth width) {
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">";
  return CheckTaggedValue(field, content, open.c_str(), close.c_str(), width == FieldWidth::Account ? 1 : 0);
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The VERIFY after a failed write: a missing or empty PIN sends eight FF
// bytes.
Status VerifyForRetry(std::int32_t slot, OptionalText pin) {
  crypto::Secret<kPinBlockBufferBytes> block;
  std::fill_n(block.data(), block.size(), std::uint8_t{0xFF});
  if (!pin || pin->empty()) {
    crypto::HexDecode(static_cast<std::int32_t>(kNoPinDigits.size()), kNoPinDigits.data(), block.data());
  } else {
    if (!card::PinLengthOk(*pin)) return status::kBadLength;
    if (!AllDigits(*pin)) return status::kValueOutOfRange;
    if (crypto::HexDecode(static_cast<std::int32_t>(pin->size()), pin->data(), block.data()) != 0) {
      return status::kPinNotHex;
    }
  }
  return card::VerifyPinBlock(slot, block.span().first<card::kPinBlockBytes>());
}

}  // namespace

std::optional<card::ReaderClass> ClassOfReader(std::string_view name, OptionalText readerList) {
  card::ReaderClass readerClass = card::ReaderClass::kOrdinary;
  const std::string_view list = readerList.value_or(std::string_view{}).substr(0, kListChars);
  if (card::ClassifyReader(name, list, readerClass) != status::kOk) return std::nullopt;
  return readerClass;
}

Status CheckTaggedValue(const std::uint8_t* field, const char* content, const char* openTag, const char* closeTag,
                        std::int32_t widthSelector) {
  if (!content || !openTag || !closeTag) return status::kArgumentMissing;
  std::string_view value;
  if (!ui::FindTagValue(content, openTag, closeTag, value)) return -1;
  const std::size_t width = static_cast<std::size_t>(widthSelector == 1 ? FieldWidth::Account : FieldWidth::Amount);
  for (std::size_t i = 0; i < width; ++i) {
    const char v = i < value.size() ? value[i] : '\0';
    const char f = static_cast<char>(field[i]);
    if (Fold(v) != Fold(f)) return -1;
    if (v == '\0') break;  // both end here
  }
  return status::kOk;
}

Status CheckRecord(const std::uint8_t* record, std::size_t length, const char* content, bool& dialog) {
  dialog = false;
  const CodeRule* rule = FindCodeRule(record);
  if (!rule) return status::kOk;
  if (rule->length != 0 && length != rule->length) return status::kValueOutOfRange;
  if (rule->accountAt != kNone &&
      CheckTag(record + rule->accountAt, content, "Tag2", FieldWidth::Account) != status::kOk)
    return status::kAccountMismatch;
  if (rule->secondAt != kNone &&
      CheckTag(record + rule->secondAt, content, "Tag4", FieldWidth::Account) != status::kOk)
    return status::kAccountMismatch;
  if (rule->amountTag && CheckTag(record + kAmountAt, content, rule->amountTag, FieldWidth::Amount) != status::kOk)
    return status::kAmountMismatch;
  dialog = true;
  return status::kOk;
}

bool ExtractSnumTac(std::string_view answerHex, std::string& snum, crypto::WipedString& tacHex) {
  constexpr std::size_t kSnumAt = 2;
  constexpr std::size_t kSnumChars = 16;
  constexpr std::size_t kTacAt = 22;
  constexpr std::size_t kTacChars = 16;
  if (answerHex.size() < 2 * kMinAuthorisationAnswer) return false;
  std::array<std::uint8_t, 10> text{};
  crypto::HexDecodeLenient(static_cast<std::int32_t>(kSnumChars), answerHex.data() + kSnumAt, text.data());
  snum.assign(reinterpret_cast<const char*>(text.data()));
  tacHex = answerHex.substr(kTacAt, kTacChars);
  return true;
}

Status VerifyPinText(std::int32_t slot, std::string_view pin) {
  if (!card::PinLengthOk(pin)) return status::kPinLengthBeforeWrite;
  crypto::Secret<kPinBlockBufferBytes> block;
  std::fill_n(block.data(), block.size(), std::uint8_t{0xFF});
  if (crypto::HexDecodeCopy(static_cast<std::int32_t>(pin.size()), pin.data(), block.data()) != 0) {
    return status::kPinNotHex;
  }
  const Status st = card::VerifyPinBlock(slot, block.span().first<card::kPinBlockBytes>());
  return status::IsCardSuccess(st) ? status::kOk : st;
}

Status AuthoriseRecord(const AuthoriseRequest& request, std::optional<card::ReaderClass> readerClass,
                       const card::StatusRegisters& registers, std::string& snum, crypto::WipedString& tacHex) {
  const std::string name(request.readerName.value_or(std::string_view{}));
  // Made only for the classes that may confirm: the parsed content is 12 KB
  // to zero, which a PIN-pad reader's authorisation never shows.
  std::optional<ui::CTryFirm> dialog;
  const std::int32_t slot = pcsc::FindReaderSlot(name.c_str());
  card::SelectFinancialApplication(slot);

  if (!readerClass) return status::kReaderUnclassified;
  const bool ordinary = *readerClass == card::ReaderClass::kOrdinary;
  const bool pinPad3 = *readerClass == card::ReaderClass::kPinPad3;

  if (ordinary && request.pin && !request.pin->empty()) {
    if (const Status st = VerifyPinText(slot, *request.pin); st != status::kOk) return st;
  }

  // The record's own text, for the transaction code the dialog keeps.
  const crypto::WipedString recordText(std::string_view(reinterpret_cast<const char*>(request.record.data()),
                               strnlen(reinterpret_cast<const char*>(request.record.data()), request.record.size())));
  bool dialogRequired = false;
  if (ordinary || pinPad3) {
    dialog.emplace();
    dialog->SetContent(slot, request.content, recordText.c_str());
    const Status checked = CheckRecord(request.record.data(), request.record.size(), request.content, dialogRequired);
    if (checked != status::kOk) return checked;
  }

  std::int32_t answerLength = 0;
  crypto::WipedString answerHex;
  const card::ResponseOutputs outputs{registers, answerLength, answerHex};
  const auto write = [&] {
    return card::WriteRecordWithTac(slot, kWriteParameters, request.record, outputs);
  };
  Status written = write();
  for (int writes = 1; !status::IsCardSuccess(written); ++writes) {
    const bool retries = ordinary || (pinPad3 && written == status::kSwWriteNeedsVerify);
    if (!retries) return written;
    const Status verified = VerifyForRetry(slot, request.pin);
    if (!status::IsCardSuccess(verified)) return verified;
    if (writes == kMaxWrites) return written;
    written = write();
  }
  // An answer without SNUM and TAC has nothing to confirm or deliver.
  std::string cardSnum;
  crypto::WipedString cardTac;
  if (!ExtractSnumTac(answerHex, cardSnum, cardTac)) return status::kFailed;

  if (dialogRequired && dialog->DoModal() != ui::kIdOk) {
    pcsc::DisconnectReaderSlot(name.c_str(), pcsc::disposition::kReset);
    return status::kNotConfirmed;
  }
  const Status selected = card::SelectFinancialApplication(slot);
  snum = cardSnum;
  tacHex = cardTac;
  return selected;
}

Status AuthoriseOnCard(const AuthoriseRequest& request, const card::StatusRegisters& registers, std::string& snum,
                       crypto::WipedString& tacHex) {
  const std::string name(request.readerName.value_or(std::string_view{}));
  const char* nameArg = request.readerName ? name.c_str() : nullptr;
  // Opening a sealed list takes the key-encryption key and a decryption:
  // done here, it does not hold up the card between its first two commands
  // (a pause there makes the next exchange slower while the service wakes).
  const std::optional<card::ReaderClass> readerClass = ClassOfReader(request.readerName.value_or(std::string_view{}), request.readerList);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  std::int32_t atrChars = 0;
  std::string atr;
  Status st = pcsc::ConnectCard(nameArg, slot, count, atrChars, atr);
  if (st == status::kOk) st = AuthoriseRecord(request, readerClass, registers, snum, tacHex);
  pcsc::Disconnect(nameArg, count);
  return st;
}

Status WriteRecordWithSnumTacProcEx3(OptionalText readerName, OptionalText readerList, std::int32_t slot,
                                     std::int32_t n, OptionalText record, OptionalText pin, OptionalText content,
                                     OptionalText wrappedKey, OptionalText keyDigest, std::int32_t& lastError,
                                     std::int32_t& readerError, std::string& respSnum, std::string& respTac) {
  (void)slot;  // the operation finds the slot by the reader's name
  // One unwrap serves the record and the TAC; the key is wiped on return.
  crypto::SessionKey sessionKey;
  crypto::WipedString plain;
  Status st = crypto::UnwrapSessionKey(keyDigest, wrappedKey, sessionKey);
  if (st == status::kOk) st = crypto::DecryptHexUnder(sessionKey, n / 2, record, plain);
  if (st != status::kOk) {
    lastError = st;
    return st;
  }
  // Lc is one byte and the record buffer holds 256: a longer record is
  // refused before the card sees anything.
  const std::size_t length = plain.size() / 2;
  if (length > kMaxRecordBytes) {
    lastError = status::kValueOutOfRange;
    return status::kValueOutOfRange;
  }
  crypto::Secret<kRecordBufferBytes> recordBytes;
  crypto::HexDecodeLenient(static_cast<std::int32_t>(plain.size()), plain.data(), recordBytes.data());
  crypto::WipeString(plain);

  const std::string contentText(content.value_or(std::string_view{}));
  AuthoriseRequest request;
  request.readerName = readerName;
  request.readerList = readerList;
  request.record = std::span<const std::uint8_t>(recordBytes.data(), length);
  request.pin = pin;
  request.content = content ? contentText.c_str() : nullptr;

  crypto::WipedString tacHex;
  st = AuthoriseOnCard(request, {lastError, readerError}, respSnum, tacHex);
  if (st != status::kOk) return st;
  st = crypto::EncryptHexUnder(sessionKey, 8, tacHex, respTac);
  if (st != status::kOk) {
    lastError = st;
    return st;
  }
  return status::kOk;
}

}  // namespace txn
