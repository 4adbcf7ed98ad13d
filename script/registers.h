// The state fields ("registers") of one script object. Operations write them
// through references; the getter methods read them back.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "crypto/secret.h"
#include "pcsc/slot.h"

namespace script {

// A register's text: account numbers, card answers, decrypted data. Wiped
// whole when overwritten, reset and destroyed.
using Text = crypto::WipedString;

constexpr int kAccountSlots = 10;

struct Registers {
  std::int32_t m_readerSlot = 0;
  std::int32_t m_ef1001Count = 0;
  std::int32_t m_ef1002Count = 0;
  std::int32_t m_respLength = 0;
  std::int32_t m_lastError = 0;
  std::int32_t m_readerError = 0;
  std::int32_t m_readerCount = 0;
  pcsc::NameTable m_readerNames{};  // the listing fills it directly
  Text m_cardAtr;
  std::array<Text, kAccountSlots> m_ef1001List;
  std::array<Text, kAccountSlots> m_ef1002List;
  Text m_account;
  Text m_respData;
  Text m_respSNUM;
  Text m_respTAC;
  std::array<Text, 3> m_winscardInfo;
  Text m_txnIssuer;
  Text m_txnRemark;
  Text m_txnAccount;
  Text m_ef1001String;
  Text m_ef1002String;
  Text m_encAcqData;
  Text m_sha1AcqData;
  Text m_readersString;

  // Clears the fields of one card session; the listings, PC/SC information,
  // transaction texts and the reader slot stay.
  void ResetSession() {
    m_ef1001Count = m_ef1002Count = m_respLength = m_lastError = m_readerError = 0;
    for (Text* t : {&m_cardAtr, &m_account, &m_respData, &m_respSNUM, &m_respTAC}) crypto::WipeString(*t);
  }
};

}  // namespace script
