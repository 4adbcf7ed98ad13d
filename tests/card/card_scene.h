// The scripted PC/SC library with a card connected in slot 0, on T=0 or T=1,
// and the commands the card layer sent to it.
#pragma once
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "pcsc/session.h"
#include "tests/pcsc/fake_scene.h"

namespace card_test {

using Bytes = std::vector<unsigned char>;

constexpr const char* kReader = "Lumo Reader 00 00";
constexpr unsigned kT0 = 1;
constexpr unsigned kT1 = 2;

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Data(std::size_t n, unsigned char first = 0x10) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}
inline Bytes Text(std::string_view t) { return Bytes(t.begin(), t.end()); }
inline const Bytes kOk = {0x90, 0x00};

// A command and the card's answer to it.
struct Exchange {
  Bytes command;
  Bytes reply;
};

class CardScene : public pcsc_test::FakeScene {
 protected:
  // The reader with its card, the card connected in slot 0; the log starts
  // after the connection.
  void ConnectOn(unsigned protocol, const char* reader = kReader) {
    Reader(reader);
    Card(reader, {0x3B, 0x02, 0x14, 0x50}, protocol);
    std::uint32_t atrLength = 0;
    pcsc::AtrBuffer atr{};
    ASSERT_EQ(pcsc::ConnectCardSlot(reader, m_slot, atrLength, atr, 1), 0);
    Forget();
  }
  // The reader and card only: the operation connects itself.
  void CardIn(unsigned protocol, const char* reader = kReader) {
    Reader(reader);
    Card(reader, {0x3B, 0x02, 0x14, 0x50}, protocol);
    Forget();
  }
  // The command bytes of every exchange since the last Forget(), in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& t : Trace()) {
      if (t.rfind("SCardTransmit(", 0) != 0) continue;
      const auto a = t.find(", T");
      if (a != std::string::npos) out.push_back(t.substr(a + 6, t.find(',', a + 6) - a - 6));
    }
    return out;
  }
  std::int32_t m_slot = 0;  // the connected card's slot
};

}  // namespace card_test
