// The state fields ("registers") of one script object. Operations write them
// through references; the getter methods read them back.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "pcsc/slot.h"

namespace script {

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
  std::string m_cardAtr;
  std::array<std::string, kAccountSlots> m_ef1001List;
  std::array<std::string, kAccountSlots> m_ef1002List;
  std::string m_account;
  std::string m_respData;
  std::string m_respSNUM;
  std::string m_respTAC;
  std::array<std::string, 3> m_winscardInfo;
  std::string m_txnIssuer;
  std::string m_txnRemark;
  std::string m_txnAccount;
  std::string m_ef1001String;
  std::string m_ef1002String;
  std::string m_encAcqData;
  std::string m_sha1AcqData;
  std::string m_readersString;

  // Clears the fields of one card session; the listings, PC/SC information,
  // transaction texts and the reader slot stay.
  void ResetSession() {
    m_ef1001Count = m_ef1002Count = m_respLength = m_lastError = m_readerError = 0;
    m_cardAtr.clear();
    m_account.clear();
    m_respData.clear();
    m_respSNUM.clear();
    m_respTAC.clear();
  }
};

}  // namespace script
