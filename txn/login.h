// Login authentication: the card, already connected, writes a login record
// and answers SNUM and TAC, which go back to the bank's server with the
// acquirer data it sent, all under the session key.
#pragma once
#include <cstdint>
#include <string>

#include "card/commands.h"

namespace txn {

using card::OptionalText;
using status::Status;

constexpr std::size_t kMaxLoginReaderChars = 127;  // the name's buffer holds 128 bytes
constexpr std::size_t kMaxAcquirerChars = 256;     // a6 decodes into 128 bytes
constexpr std::size_t kAcquirerBytes = 8;          // what the login uses of the acquirer data

struct TransactionData {
  std::string& issuer;
  std::string& remark;  // hex
  std::string& account;
};

// Issuer, remark and first account from EF 10 01, in one read of all records
// or record by record. A card without the financial application leaves the
// three empty and answers 0.
Status ReadTransactionData(std::int32_t slot, const TransactionData& out);

struct LoginOutputs {
  std::string& encAcqData;
  std::string& sha1AcqData;
  std::string& respSnum;
  std::string& respTac;
  TransactionData txn;
};

// The operation of LoginAuthen: a4 wrapped key, a5 its digest, a6 the
// encrypted acquirer data; a1 reader name, a2 extra reader list, a3 PIN.
Status LoginAuthen(std::int32_t slot, OptionalText wrappedKey, OptionalText keyDigest, OptionalText acquirer,
                   const LoginOutputs& out, OptionalText readerName, OptionalText readerList, OptionalText pin);

}  // namespace txn
