#include "card/pin.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/builtin_key.h"
#include "crypto/hex.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"

namespace card {
namespace {

constexpr std::size_t kMinListChars = 3;
constexpr std::size_t kPlaceholderChars = 8;  // a list of one repeated character is a placeholder
constexpr std::size_t kListConsulted = 4;     // a shorter list is never opened
constexpr std::uint8_t kPinRecordNumber = 1;
constexpr std::string_view kEmptyPinDigits = "FFFFFFFFFFFFFFFF";  // the block of eight FF bytes

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}


// The checks of a PIN for VERIFY: length, then digits.
Status CheckPin(std::string_view pin) {
  if (!PinLengthOk(pin)) return status::kBadLength;
  if (!AllDigits(pin)) return status::kValueOutOfRange;
  return status::kOk;
}

Status VerifyDigits(std::int32_t slot, std::string_view digits) {
  PinBlock block;
  BuildPinBlock(digits, block);
  return VerifyPinBlock(slot, block.span());
}

Status ConnectNamed(const std::string& name, std::int32_t& slot) {
  std::int32_t count = 0;
  std::int32_t textLength = 0;
  std::string atrText;
  const Status st = pcsc::ConnectCard(name.c_str(), slot, count, textLength, atrText);
  if (st != status::kOk) pcsc::DisconnectReaderSlot(name.c_str(), pcsc::disposition::kReset);
  return st;
}

Status ChangeOnKeypad(std::int32_t slot) {
  Response answer{};
  std::uint8_t length = 0;
  if (!status::IsCardSuccess(SelectApplicationByName(slot, kFinancialAid, length, answer))) {
    return status::kSelectEfFailed;
  }
  const Status selected = SelectEf(slot, kEfPinRecord);
  if (!status::IsCardSuccess(selected)) return selected;
  return ChangePinOnKeypad(slot);
}

Status ChangeStandard(std::int32_t slot, std::string_view oldPin, std::string_view newPin) {
  if (!PinLengthOk(oldPin) || !PinLengthOk(newPin)) return status::kBadLength;
  if (!AllDigits(oldPin)) return status::kOldPinNotDigit;
  if (!AllDigits(newPin)) return status::kValueOutOfRange;
  if (!status::IsCardSuccess(SelectFinancialApplication(slot))) return status::kSelectAidFailed;
  const Status verified = VerifyDigits(slot, oldPin);
  if (!status::IsCardSuccess(verified)) return verified;
  if (!status::IsCardSuccess(SelectEf(slot, kEfPinRecord))) return status::kSelectEfFailed;
  PinBlock block;
  BuildPinBlock(newPin, block);
  if (!status::IsCardSuccess(WriteRecord(slot, kPinRecordNumber, block.span()))) return status::kWritePinFailed;
  return status::kOk;
}

}  // namespace

bool IsListedReader(std::string_view name, std::string_view sealedList) {
  crypto::KekPlaintext opened;
  std::int32_t length = 0;
  if (crypto::DecryptWithKeyEncryptionKey(sealedList, opened, &length) != status::kOk) return false;
  const auto* chars = reinterpret_cast<const char*>(opened.data());
  const std::string_view text(chars, strnlen(chars, static_cast<std::size_t>(std::max(length, 0))));
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ';') continue;
    if (StartsWithIgnoringCase(name, text.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

Status ClassifyReader(std::string_view name, std::string_view sealedList, ReaderClass& readerClass) {
  if (name.empty()) return status::kArgumentMissing;
  for (const ReaderModel& model : kReaderModels) {
    if (StartsWithIgnoringCase(name, model.prefix)) {
      readerClass = model.readerClass;
      return status::kOk;
    }
  }
  const bool listed = sealedList.size() > kListConsulted && IsListedReader(name, sealedList);
  readerClass = listed ? ReaderClass::kListed : ReaderClass::kOrdinary;
  return status::kOk;
}

bool BuildPinBlock(std::string_view digits, PinBlock& block) {
  std::fill_n(block.data(), kPinBlockBytes, std::uint8_t{0xFF});
  if (digits.size() > 2 * kPinBlockBytes) return false;
  return crypto::HexDecode(static_cast<std::int32_t>(digits.size()), digits.data(), block.data()) == 0;
}

Status PrepareReader(OptionalText name, OptionalText list, PreparedReader& out) {
  if (!name) return status::kArgumentMissing;
  if (!pcsc::ReaderNameLengthOk(name->size())) return status::kBadLength;
  out.name = *name;
  out.list = {};
  if (list && list->size() >= kMinListChars && list->size() <= kMaxListChars) {
    const std::string_view head = list->substr(0, kPlaceholderChars);
    const bool placeholder = std::all_of(head.begin(), head.end(), [&](char c) { return c == head.front(); });
    if (!placeholder) out.list = *list;
  }
  // The name is not empty here: the classification answers a class.
  return ClassifyReader(out.name, out.list, out.readerClass);
}

Status VerifyPin(OptionalText readerName, OptionalText list, OptionalText pin) {
  PreparedReader reader;
  const Status prepared = PrepareReader(readerName, list, reader);
  if (prepared != status::kOk) return prepared;
  if (!pin) return status::kArgumentMissing;
  if (pin->size() > kPinFieldChars) return status::kBadLength;
  const bool keypad = VerifiesOnKeypad(reader.readerClass);
  if (!pin->empty()) {
    const Status checked = CheckPin(*pin);
    if (checked != status::kOk) return checked;
  }
  const std::int32_t slot = pcsc::FindReaderSlot(std::string(reader.name).c_str());
  if (!status::IsCardSuccess(SelectFinancialApplication(slot))) return status::kSelectAidFailed;
  if (pin->empty()) return keypad ? VerifyOnKeypad(slot) : VerifyDigits(slot, kEmptyPinDigits);
  return VerifyDigits(slot, *pin);
}

Status ChangePin(OptionalText readerName, OptionalText list, OptionalText oldPin, OptionalText newPin) {
  PreparedReader reader;
  const Status prepared = PrepareReader(readerName, list, reader);
  if (prepared != status::kOk) return prepared;
  const std::string_view oldText = oldPin.value_or(std::string_view{});
  const std::string_view newText = newPin.value_or(std::string_view{});
  if (oldText.size() > kPinFieldChars || newText.size() > kPinFieldChars) return status::kBadLength;
  const std::string name(reader.name);
  std::int32_t slot = 0;
  const Status connected = ConnectNamed(name, slot);
  if (connected != status::kOk) return connected;
  return ChangesOnKeypad(reader.readerClass) ? ChangeOnKeypad(slot) : ChangeStandard(slot, oldText, newText);
}

}  // namespace card
