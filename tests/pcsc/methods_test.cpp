// The reader and card methods as the page calls them: argument forms,
// failure answers, the guard's session reset, and the registers they fill.
#include <gmock/gmock.h>

#include <initializer_list>

#include "fake_scene.h"
#include "script/methods.h"
#include "tests/status/status_matchers.h"
#include "tests/support/method_call.h"

namespace pcsc_test {
namespace {

using script::Arg;
using script::Result;
using ::testing::ElementsAre;

constexpr const char* kReader = "Lumo Reader 00 00";

class Methods : public FakeScene {
 protected:
  // The guarded methods run for a page the origin check admitted.
  Result Call(std::string_view name, std::initializer_list<Arg> args = {}) {
    return test_support::CallMethod(m_reg, name, args);
  }
  static void ExpectInt(const Result& r, std::int32_t v) { test_support::ExpectInt(r, v); }
  static void ExpectText(const Result& r, std::string_view v) { test_support::ExpectText(r, v); }
  void DirtySession() {
    m_reg.m_lastError = 99;
    m_reg.m_respData = "AB";
    m_reg.m_respSNUM = "01";
    m_reg.m_cardAtr = "3B";
  }
  script::Registers m_reg;
};

TEST_F(Methods, ListingMethods) {
  ExpectInt(Call("GetReaderNumber"), -1);
  ExpectInt(Call("ListReaders"), status::kListingFailed);
  ExpectText(Call("ListReadersString"), "");
  EXPECT_STATUS(m_reg.m_lastError, status::kScardNoReadersAvailable);

  Reader("R1 reader");
  Reader("R2 reader");
  ExpectInt(Call("ListReaders"), 0);
  ExpectInt(Call("GetReaderNumber"), 2);
  ExpectText(Call("GetReaderName", {Arg::String("1")}), "R2 reader");
  ExpectText(Call("GetReaderName", {Arg::Int(0)}), "R1 reader");
  ExpectText(Call("GetReaderName", {Arg::Int(2)}), "");
  ExpectText(Call("ListReadersString"), "R1 reader;R2 reader;");
  EXPECT_EQ(m_reg.m_readersString, "R1 reader;R2 reader;");

  m_reg.m_lastError = 0;
  ExpectText(Call("GetReaderName", {Arg::Int(5)}), "");
  EXPECT_STATUS(m_reg.m_lastError, status::kArgumentMissing);
  m_reg.m_lastError = 0;
  ExpectText(Call("GetReaderName"), "");
  EXPECT_STATUS(m_reg.m_lastError, status::kArgumentMissing);
}

TEST_F(Methods, ConnectReaderResetsTheSessionAndSetsTheSlotAndCount) {
  Reader(kReader);
  Card(kReader, {0x3B, 0x02, 0x14, 0x50}, 3);
  DirtySession();
  ExpectInt(Call("ConnectReader", {Arg::String(kReader)}), 0);
  EXPECT_EQ(m_reg.m_readerSlot, 2);
  EXPECT_EQ(m_reg.m_readerCount, 2);
  EXPECT_EQ(m_reg.m_lastError, 0);
  EXPECT_EQ(m_reg.m_respData, "");
  // A failed conversion answers -1 before the guard.
  DirtySession();
  ExpectInt(Call("ConnectReader", {Arg::Int(3)}), -1);
  EXPECT_EQ(m_reg.m_respData, "AB");
  ExpectInt(Call("ConnectReader"), status::kArgumentMissing);
}

TEST_F(Methods, ConnectCardKeepsTheAtrTextAndDisconnectCardClearsTheSession) {
  Reader(kReader);
  Card(kReader, {0x3B, 0x02, 0x14, 0x50}, 3);
  DirtySession();
  m_reg.m_readerSlot = 9;
  ExpectInt(Call("ConnectCard", {Arg::String(kReader)}), 0);
  EXPECT_EQ(m_reg.m_readerSlot, 0);
  EXPECT_EQ(m_reg.m_readerCount, 1);
  EXPECT_EQ(m_reg.m_respData, "");
  ExpectText(Call("GetCardStatus"), "3B021450");

  m_reg.m_readerSlot = 3;
  ExpectInt(Call("CheckCardInsert", {Arg::String(kReader)}), 0);
  EXPECT_EQ(m_reg.m_readerSlot, 3);
  ExpectText(Call("GetCardStatus"), "3B021450");

  ExpectInt(Call("ReConnectCard", {Arg::String(kReader), Arg::Int(1)}), 0);
  ExpectInt(Call("ReConnectCard", {Arg::String(kReader), Arg::Int(2)}), -1);
  ExpectInt(Call("ReConnectCard", {Arg::String(kReader)}), status::kArgumentMissing);

  ExpectInt(Call("ConnectCard", {Arg::String("Short")}), status::kBadLength);
  ExpectText(Call("GetCardStatus"), "");

  DirtySession();
  ExpectInt(Call("DisconnectCard", {Arg::String(kReader)}), 0);
  ExpectText(Call("GetCardStatus"), "");
  EXPECT_EQ(m_reg.m_lastError, 0);
  EXPECT_EQ(m_reg.m_respSNUM, "");
  ExpectInt(Call("DisconnectReader", {Arg::String("Short")}), status::kBadLength);
  ExpectInt(Call("DisconnectReader", {Arg::String(kReader)}), 0);
}

TEST_F(Methods, DisconnectCardAnswersZeroWhenNothingWasConnected) {
  DirtySession();
  ExpectInt(Call("DisconnectCard", {Arg::String("Short")}), 0);
  ExpectText(Call("GetCardStatus"), "");
  // A name that no reader slot holds: nothing to disconnect, and the page is told.
  DirtySession();
  ExpectInt(Call("DisconnectCard", {Arg::String(kReader)}), status::kScardUnknownReader);
  ExpectInt(Call("DisconnectReader", {Arg::String(kReader)}), status::kScardUnknownReader);
  ExpectInt(Call("GetLastError"), 0);
  ExpectText(Call("GetRespSNUM"), "");
  ExpectText(Call("GetRespData"), "");
  ExpectText(Call("GetCardStatus"), "");
}

TEST_F(Methods, GetReaderStatusFailureForms) {
  Reader(kReader);
  Card(kReader, {0x3B, 0x02, 0x14, 0x50}, 3);
  const unsigned char version[] = {0x03, 0x00, 0x02, 0x01};
  fakepcsc_set_attrib(0x00010102u, version, 4, 0);
  ExpectText(Call("GetReaderStatus", {Arg::String(kReader), Arg::Int(2)}), "01.02.0003");

  m_reg.m_lastError = 0;
  ExpectInt(Call("GetReaderStatus", {Arg::String(kReader)}), 0);
  EXPECT_STATUS(m_reg.m_lastError, status::kArgumentMissing);
  m_reg.m_lastError = 0;
  ExpectText(Call("GetReaderStatus", {Arg::String(kReader), Arg::Int(3)}), "");
  EXPECT_STATUS(m_reg.m_lastError, status::kArgumentMissing);
  ExpectText(Call("GetReaderStatus", {Arg::String("Short"), Arg::Int(0)}), "");
  EXPECT_STATUS(m_reg.m_lastError, status::kAttrReaderName);
  ExpectText(Call("GetReaderStatus", {Arg::String(kReader), Arg::Int(0)}), "");
  EXPECT_STATUS(m_reg.m_lastError, status::ToStatus(FAKEPCSC_UNSUPPORTED_FEATURE));
}

// A reader's name is refused over 64 characters of narrow text before any
// library call; within them it reaches the library as the page gave it. The
// cases sit at the limit and past it, in ASCII and in Chinese (two bytes a
// character), with a NUL or a Chinese character just after the limit.
TEST_F(Methods, ReaderNameLengthRuleAtItsBoundary) {
  const std::string zhong = "\xE4\xB8\xAD";  // two bytes of code page 950: A4 A4
  std::string ascii64 = "Lumo Reader ";
  ascii64.resize(pcsc::kMaxReaderNameChars, 'R');
  std::string chinese32, big5x32;
  for (int i = 0; i < 32; ++i) chinese32 += zhong, big5x32 += "\xA4\xA4";
  const struct {
    const char* what;
    std::string name;  // the page's text
    bool refused;
  } names[] = {
      {"64 characters", ascii64, false},
      {"64 characters, a NUL, more", ascii64 + std::string(1, '\0') + std::string(1000, 'x'), false},
      {"65 characters", ascii64 + "X", true},
      {"65 characters, a NUL after them", ascii64 + "X" + std::string(1, '\0'), true},
      {"64 characters and a Chinese character", ascii64 + zhong, true},
      {"1 MiB", ascii64 + std::string(1 << 20, 'X'), true},
      {"32 Chinese characters: 64 bytes", chinese32, false},
      {"33 Chinese characters: 66 bytes", chinese32 + zhong, true},
      {"63 characters and a Chinese character: 65 bytes", ascii64.substr(0, 63) + zhong, true},
      {"100000 Chinese characters", [&] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += zhong;
         return s;
       }(), true},
  };
  // SCARD_E_INSUFFICIENT_BUFFER
  const status::Status kNoRoomForTheName = status::ToStatus(0x80100008u);
  // Both names' readers with cards in them, the registry not told of either.
  const auto twoReaders = [&] {
    FreshScene();
    Reader(ascii64.c_str());
    Card(ascii64.c_str(), {0x3B, 0x02, 0x14, 0x50}, 3);
    Reader(big5x32.c_str());
    Card(big5x32.c_str(), {0x3B, 0x02, 0x14, 0x51}, 3);
    Forget();
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    struct Expected {
      const char* method;
      std::int32_t accepted, refused;
      bool acceptedReachesLibrary;
    };
    // A name the rule lets through is connected, and the status call then
    // has no room for its 64 bytes and a NUL in a slot's name; no slot
    // registers such a name, so the disconnections find nothing (and ask
    // the library nothing).
    const Expected methods[] = {
        {"ConnectCard", kNoRoomForTheName, status::kBadLength, true},
        {"ReConnectCard", kNoRoomForTheName, status::kBadLength, true},
        {"CheckCardInsert", kNoRoomForTheName, status::kBadLength, true},
        {"DisconnectReader", status::kScardUnknownReader, status::kBadLength, false},
        {"DisconnectCard", status::kScardUnknownReader, 0, false},
    };
    for (const Expected& e : methods) {
      SCOPED_TRACE(e.method);
      twoReaders();
      ExpectInt(Call(e.method, {Arg::String(n.name), Arg::Int(0)}), n.refused ? e.refused : e.accepted);
      EXPECT_EQ(Trace().empty(), n.refused || !e.acceptedReachesLibrary);
    }
    twoReaders();
    m_reg.m_lastError = 5;
    ExpectText(Call("GetReaderStatus", {Arg::String(n.name), Arg::Int(1)}), "");
    EXPECT_EQ(m_reg.m_lastError, n.refused ? status::kAttrReaderName : kNoRoomForTheName);
    EXPECT_EQ(Trace().empty(), n.refused);
  }
}

TEST_F(Methods, WinscardInformation) {
  m_reg.m_lastError = 5;
  ExpectText(Call("GetWinscardProperty"), "");
  ExpectText(Call("GetWinscardProperty", {Arg::Int(3)}), "");
  EXPECT_EQ(m_reg.m_lastError, 5);
  ExpectInt(Call("ListWinscardInfo"), 0);
  ExpectText(Call("GetWinscardProperty", {Arg::Int(0)}), FAKEPCSC_INFO_VERSION);
  ExpectText(Call("GetWinscardProperty", {Arg::Int(2)}), FAKEPCSC_INFO_DESCRIPTION);
}

}  // namespace
}  // namespace pcsc_test
