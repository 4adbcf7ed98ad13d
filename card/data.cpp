#include "card/data.h"

#include <algorithm>
#include <string_view>

#include "card/route.h"

namespace card {
namespace {

constexpr std::size_t kAccountOffset = 2;  // the first two bytes of a record are not used
constexpr std::uint8_t kIssuerRecord = 1;
constexpr std::uint8_t kIssuerLe = 10;
constexpr std::size_t kIssuerChars = 8;
constexpr std::uint8_t kRemarkRecord = 2;
constexpr std::uint8_t kRemarkLe = 32;
constexpr std::size_t kSerialBytes = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The application, then the file.
Status OpenFile(std::int32_t slot, const FileId& fid) {
  if (!status::IsCardSuccess(SelectFinancialApplication(slot))) return status::kSelectAidFailed;
  if (!status::IsCardSuccess(SelectEf(slot, fid))) return status::kSelectEfFailed;
  return status::kOk;
}

// The application, the file, then one record of it.
Status ReadFileRecord(std::int32_t slot, const FileId& fid, std::uint8_t record, std::uint8_t le,
                      std::uint8_t& length, Response& out) {
  const Status opened = OpenFile(slot, fid);
  if (opened != status::kOk) return opened;
  if (!status::IsCardSuccess(ReadRecord(slot, record, le, length, out))) return status::kReadRecordFailed;
  return status::kOk;
}

std::string_view Field(const std::uint8_t* record, const AccountFile& file) {
  return {reinterpret_cast<const char*>(record) + kAccountOffset, file.fieldChars};
}

// Calls take(account) for each valid account of the file, in record order.
template <typename Take>
Status ForEachAccount(std::int32_t slot, const AccountFile& file, std::int32_t* count, Take&& take) {
  const Status opened = OpenFile(slot, file.fid);
  if (opened != status::kOk) return opened;
  if (count != nullptr) *count = 0;

  // All records in one exchange; records the card did not send stay zero
  // bytes and are no account.
  std::array<std::uint8_t, kExtendedReadBufferBytes> all{};
  std::int32_t received = 0;
  if (status::IsCardSuccess(ReadRecordsFromExtended(slot, file.firstRecord, 0, received, all))) {
    for (std::size_t i = 0; i < kAccountRecords; ++i) {
      const std::string_view field = Field(all.data() + i * file.recordBytes, file);
      if (IsValidAccount(field)) take(field);
    }
    return status::kOk;
  }
  for (int i = 0; i < kAccountRecords; ++i) {
    Response record{};
    std::uint8_t length = 0;
    const auto number = static_cast<std::uint8_t>(file.firstRecord + i);
    if (!status::IsCardSuccess(ReadRecord(slot, number, file.recordBytes, length, record))) {
      return status::kReadRecordFailed;
    }
    const std::string_view field = Field(record.data(), file);
    if (length != 0 && IsDigit(field[1]) && IsValidAccount(field)) take(field);
  }
  return status::kOk;
}

}  // namespace

bool IsValidAccount(std::string_view field) {
  return std::all_of(field.begin(), field.end(), IsAlnum) &&
         !std::all_of(field.begin(), field.end(), [](char c) { return c == '0'; });
}

Status ReadIssuerBank(std::int32_t slot, std::string& issuer) {
  Response record{};
  std::uint8_t length = 0;
  const Status read = ReadFileRecord(slot, kEfAccounts16, kIssuerRecord, kIssuerLe, length, record);
  if (read != status::kOk) return read;
  const auto* text = reinterpret_cast<const char*>(record.data()) + kAccountOffset;
  issuer.assign(text, std::find(text, text + kIssuerChars, '\0'));
  return status::kOk;
}

Status ReadIccRemark(std::int32_t slot, std::string& remarkHex) {
  Response record{};
  std::uint8_t length = 0;
  const Status read = ReadFileRecord(slot, kEfAccounts16, kRemarkRecord, kRemarkLe, length, record);
  if (read != status::kOk) return read;
  // A record shorter than its two unused bytes holds an empty remark.
  const std::size_t n = length > kAccountOffset ? length - kAccountOffset : 0;
  remarkHex = HexText(record.data() + kAccountOffset, n);
  return status::kOk;
}

Status ReadCardSerial(std::int32_t slot, std::string& serialHex) {
  if (!status::IsCardSuccess(SelectFinancialApplication(slot))) return status::kSelectAidFailed;
  Response binary{};
  std::uint8_t length = 0;
  if (!status::IsCardSuccess(ReadBinary16(slot, length, binary))) return status::kReadSerialFailed;
  serialHex = HexText(binary.data(), kSerialBytes);
  return status::kOk;
}

Status ReadAccount(std::int32_t slot, const AccountFile& file, std::int32_t index, std::string& account) {
  if (index < 0 || index > kMaxAccountIndex) return status::kNoSuchAccount;
  Response record{};
  std::uint8_t length = 0;
  const auto number = static_cast<std::uint8_t>(file.firstRecord + index);
  const Status read = ReadFileRecord(slot, file.fid, number, file.recordBytes, length, record);
  if (read != status::kOk) return read;
  account.clear();
  if (length < file.minLength) return status::kNoSuchAccount;
  const std::string_view field = Field(record.data(), file);
  if (!std::all_of(field.begin(), field.end(), IsAlnum)) return status::kFailed;
  if (!IsValidAccount(field)) return status::kNoSuchAccount;
  account.assign(field);
  return status::kOk;
}

Status ListAccounts(std::int32_t slot, const AccountFile& file, std::int32_t& count, std::string& scratch,
                    AccountList& list) {
  return ForEachAccount(slot, file, &count, [&](std::string_view account) {
    scratch.assign(account);
    list[static_cast<std::size_t>(count++)] = scratch;
  });
}

Status ListAccountString(std::int32_t slot, const AccountFile& file, std::string& out) {
  std::string text;
  const Status st = ForEachAccount(slot, file, nullptr, [&](std::string_view account) {
    text.append(account);
    text += ';';
  });
  if (st == status::kOk) out = std::move(text);
  return st;
}

}  // namespace card
