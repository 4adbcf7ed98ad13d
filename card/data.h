// What the card holds for the page to show: the issuing bank, the remark, the
// serial number and the accounts of the two account files. Every operation
// selects the financial application itself, so it works on whatever card is
// in the slot's reader.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "card/commands.h"
#include "crypto/secret.h"

namespace card {

constexpr int kAccountListSlots = 10;  // at most kAccountRecords are filled
constexpr int kAccountRecords = 8;
constexpr std::int32_t kMaxAccountIndex = 8;
using AccountList = std::array<crypto::WipedString, kAccountListSlots>;

// The layout of one account file.
struct AccountFile {
  FileId fid;
  std::uint8_t firstRecord;  // account 0
  std::uint8_t recordBytes;  // the Le of one record
  std::uint8_t fieldChars;   // the account, from byte 2 of its record
  std::uint8_t minLength;    // a shorter reported length holds no account
};
inline constexpr AccountFile kAccounts16{kEfAccounts16, 3, 18, 16, 18};
inline constexpr AccountFile kAccounts24{kEfAccounts24, 1, 26, 24, 24};

// Every character a digit or an ASCII letter, and not all '0'.
bool IsValidAccount(std::string_view field);

// The reads below answer:
// @retval 0 @retval kSelectAidFailed @retval kSelectEfFailed @retval kReadRecordFailed
// At most 8 characters, ending at the first zero byte.
Status ReadIssuerBank(std::int32_t slot, std::string& issuer);
// The remark record from byte 2 on, as hex.
Status ReadIccRemark(std::int32_t slot, std::string& remarkHex);
// The first 8 bytes of the current file after the selection, as hex.
// @retval 0 @retval kSelectAidFailed @retval kReadSerialFailed
Status ReadCardSerial(std::int32_t slot, std::string& serialHex);

// Account `index` (0 to 8) of the file.
// @retval 0 @retval kNoSuchAccount (index above 8 before any command, record too short, all '0')
// @retval -1 (a character neither digit nor letter) @retval kSelectAidFailed @retval kSelectEfFailed
// @retval kReadRecordFailed
Status ReadAccount(std::int32_t slot, const AccountFile& file, std::int32_t index, std::string& account);
inline Status ReadEf1001Account(std::int32_t slot, std::int32_t index, std::string& account) {
  return ReadAccount(slot, kAccounts16, index, account);
}
inline Status ReadEf1002Account(std::int32_t slot, std::int32_t index, std::string& account) {
  return ReadAccount(slot, kAccounts24, index, account);
}

// The valid accounts in record order: one read of all records when the card
// takes the extended form, else record by record (a failed read ends with
// kReadRecordFailed, what was found so far kept). scratch keeps the last one.
Status ListAccounts(std::int32_t slot, const AccountFile& file, std::int32_t& count, std::string& scratch,
                    AccountList& list);
inline Status ListEf1001Accounts(std::int32_t slot, std::int32_t& count, std::string& scratch, AccountList& list) {
  return ListAccounts(slot, kAccounts16, count, scratch, list);
}
inline Status ListEf1002Accounts(std::int32_t slot, std::int32_t& count, std::string& scratch, AccountList& list) {
  return ListAccounts(slot, kAccounts24, count, scratch, list);
}

// The same accounts as one text, each followed by ";"; out is left alone on
// failure.
Status ListAccountString(std::int32_t slot, const AccountFile& file, std::string& out);
inline Status ListEf1001AccountString(std::int32_t slot, std::string& out) {
  return ListAccountString(slot, kAccounts16, out);
}
inline Status ListEf1002AccountString(std::int32_t slot, std::string& out) {
  return ListAccountString(slot, kAccounts24, out);
}

}  // namespace card
