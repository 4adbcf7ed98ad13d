// The reader, card session and reader information methods.
#include <algorithm>
#include <string>

#include "pcsc/reader_info.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "script/handlers.h"

namespace script::handlers {
namespace {

// A connection whose answer-to-reset becomes m_cardAtr.
void ConnectAndKeepAtr(Call& c, bool adjustCount) {
  Registers& r = c.reg;
  r.m_readerSlot = 0;
  if (adjustCount && r.m_readerCount <= 0) r.m_readerCount = 1;
  std::int32_t textLength = 0;
  std::string atr;
  const status::Status st =
      adjustCount ? pcsc::ConnectCard(c.Str(0).c_str(), r.m_readerSlot, r.m_readerCount, textLength, atr)
                  : pcsc::ReConnectCard(c.Str(0).c_str(), r.m_readerSlot, r.m_readerCount, c.Int(1), textLength, atr);
  if (st == status::kOk) r.m_cardAtr = std::string_view(atr).substr(0, static_cast<std::size_t>(textLength));
  c.result.SetInt(st);
}

}  // namespace

void ListReaders(Call& c) {
  for (auto& name : c.reg.m_readerNames) name.fill('\0');
  const status::Status st = pcsc::ListReaders(c.reg.m_readerCount, c.reg.m_readerNames);
  c.result.SetInt(st == status::kOk ? status::kOk : status::kListingFailed);
}

void ListReadersString(Call& c) {
  const status::Status st = pcsc::ListReadersString(c.reg.m_readersString);
  if (st != status::kOk) {
    c.reg.m_lastError = st;
    c.result.SetString({});
    return;
  }
  c.result.SetRegister(c.reg.m_readersString);
}

void GetReaderNumber(Call& c) {
  if (c.reg.m_readerCount == 0) c.reg.m_readerCount = -1;
  c.result.SetInt(c.reg.m_readerCount);
}

void GetReaderName(Call& c) {
  const auto& name = c.reg.m_readerNames[static_cast<std::size_t>(c.Int(0))];
  c.result.SetString(std::string(name.data(), std::find(name.begin(), name.end(), '\0')));
}

void ConnectReader(Call& c) {
  c.reg.m_readerSlot = 0;
  c.result.SetInt(pcsc::ConnectReader(c.Str(0).c_str(), c.reg.m_readerSlot, c.reg.m_readerCount));
}

void ConnectCard(Call& c) { ConnectAndKeepAtr(c, true); }
void ReConnectCard(Call& c) { ConnectAndKeepAtr(c, false); }

void CheckCardInsert(Call& c) { c.result.SetInt(pcsc::CheckCardInsert(c.Str(0).c_str())); }

void DisconnectReader(Call& c) { c.result.SetInt(pcsc::Disconnect(c.Str(0).c_str(), c.reg.m_readerCount)); }

// Always 0, but for a name that no reader slot holds: nothing is
// disconnected then, and the page learns it.
void DisconnectCard(Call& c) {
  const status::Status st = pcsc::Disconnect(c.Str(0).c_str(), c.reg.m_readerCount);
  c.reg.ResetSession();
  c.result.SetInt(st == status::kScardUnknownReader ? st : status::kOk);
}

void GetCardStatus(Call& c) { c.result.SetRegister(c.reg.m_cardAtr); }

void GetReaderStatus(Call& c) {
  std::uint32_t length = 0;
  pcsc::AttributeBuffer text{};
  const status::Status st =
      pcsc::GetReaderStatus(c.Str(0).c_str(), c.reg.m_readerSlot, c.reg.m_readerCount, c.Int(1), length, text);
  if (st != status::kOk) {
    c.reg.m_lastError = st;
    c.result.SetString({});
    return;
  }
  c.result.SetString(std::string(reinterpret_cast<const char*>(text.data()), std::min(length, pcsc::kAttributeBytes)));
}

void ListWinscardInfo(Call& c) {
  auto& info = c.reg.m_winscardInfo;
  c.result.SetInt(pcsc::ListWinscardInfo(info[0], info[1], info[2]));
}

void GetWinscardProperty(Call& c) { c.result.SetRegister(c.reg.m_winscardInfo[static_cast<std::size_t>(c.Int(0))]); }

}  // namespace script::handlers
