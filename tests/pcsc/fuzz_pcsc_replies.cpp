// Whatever the PC/SC library answers, the card layer stays inside its
// buffers: reader lists, answers-to-reset, replies and attributes of any
// length and content, and lengths reported larger than the room given.
// The library is a table of functions whose answers come from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "pcsc/exchange.h"
#include "pcsc/reader_info.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "pcsc/state.h"

namespace {

using plat::scard::Dword;
using plat::scard::Long;

// The input, read front to back: each answer takes a length byte (the
// length the library reports), a count byte and that many content bytes.
struct Input : fuzz::Input {
  // Writes at most room bytes; answers the length the library reports.
  Dword Answer(void* out, Dword room) {
    const Dword reported = static_cast<Dword>(Byte()) * 4 + Byte();
    const std::string_view content = Take(Byte());
    if (out != nullptr) std::memcpy(out, content.data(), content.size() < room ? content.size() : room);
    return reported;
  }
  Long Result() { return Byte() < 224 ? 0 : static_cast<Long>(0x80100000u | Byte()); }
};
Input g_in{{nullptr, 0}};

const plat::scard::IoRequest kT0{1, 8};
const plat::scard::IoRequest kT1{2, 8};

Long LUMO_SCARD_CALL Establish(Dword, const void*, const void*, plat::scard::Context* c) {
  *c = 1;
  return g_in.Result();
}
Long LUMO_SCARD_CALL Release(plat::scard::Context) { return 0; }
Long LUMO_SCARD_CALL List(plat::scard::Context, const char*, char* readers, Dword* length) {
  const Long r = g_in.Result();
  *length = g_in.Answer(readers, *length);
  return r;
}
Long LUMO_SCARD_CALL Connect(plat::scard::Context, const char*, Dword, Dword, plat::scard::Handle* card, Dword* active) {
  *card = g_in.Byte();
  *active = g_in.Byte() % 4;
  return g_in.Result();
}
Long LUMO_SCARD_CALL Reconnect(plat::scard::Handle, Dword, Dword, Dword, Dword* active) {
  *active = g_in.Byte() % 4;
  return g_in.Result();
}
Long LUMO_SCARD_CALL Disconnect(plat::scard::Handle, Dword) { return 0; }
Long LUMO_SCARD_CALL Status(plat::scard::Handle, char* name, Dword* nameLength, Dword*, Dword*, unsigned char* atr,
            Dword* atrLength) {
  const Long r = g_in.Result();
  *nameLength = g_in.Answer(name, *nameLength);
  *atrLength = g_in.Answer(atr, *atrLength);
  return r;
}
Long LUMO_SCARD_CALL Transmit(plat::scard::Handle, const plat::scard::IoRequest*, const unsigned char*, Dword,
              plat::scard::IoRequest*, unsigned char* reply, Dword* length) {
  const Long r = g_in.Result();
  *length = g_in.Answer(reply, *length);
  return r;
}
Long LUMO_SCARD_CALL GetAttrib(plat::scard::Handle, Dword, unsigned char* buffer, Dword* length) {
  const Long r = g_in.Result();
  *length = g_in.Answer(buffer, *length);
  return r;
}
Long LUMO_SCARD_CALL End(plat::scard::Handle, Dword) { return 0; }
Long LUMO_SCARD_CALL Begin(plat::scard::Handle) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_in = Input{{data, size}};
  // "Loaded": a handle the binding never passes to the system.
  static int marker;
  pcsc::g_pcsc = pcsc::CardLayerState{};
  pcsc::g_pcsc.library = &marker;
  pcsc::g_pcsc.functions = {&kT0, &kT1, Establish, Release, List, Connect, Reconnect, Disconnect, Status, Transmit,
                            GetAttrib, End, Begin};

  std::int32_t count = 0;
  pcsc::NameTable names{};
  pcsc::ListReaders(count, names);
  std::string text;
  pcsc::ListReadersString(text);
  std::int32_t slot = 0;
  pcsc::ConnectReader("Lumo Reader 00 00", slot, count);
  std::int32_t textLength = 0;
  pcsc::ConnectCard("Lumo Reader 00 00", slot, count, textLength, text);
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  pcsc::PollConnect(atrLength, atr, slot, 1);
  pcsc::PollStatus(atrLength, atr, slot);

  // Each exactly as large as the operation asks, so that ASan sees a byte
  // written beyond it.
  std::vector<std::uint8_t> apduOut(256);
  std::vector<std::uint8_t> extendedOut(pcsc::kExtendedReplyBytes);
  std::vector<std::uint8_t> rawOut(2048);
  while (g_in.n > 0) {
    const std::uint8_t op = g_in.Byte();
    const std::uint8_t lc = g_in.Byte() % 16;
    const std::uint8_t body[16] = {};
    std::uint8_t le = g_in.Byte();
    switch (op % 6) {
      case 0: {
        // Short, with or without Le and response room.
        pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x0C).WithData({body, lc});
        if (!(op & 8)) apdu = apdu.WithLe(le);
        if (!(op & 16)) apdu = apdu.Into(apduOut);
        pcsc::Transmit(slot, apdu);
        break;
      }
      case 1: {
        // Extended without response room.
        pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x05).WithData({body, lc}).WithExtendedLe(le * 3u);
        pcsc::Transmit(slot, apdu);
        break;
      }
      case 2: {
        std::uint32_t length = 0;
        const std::uint8_t command[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
        pcsc::TransmitRaw(slot, sizeof command, command, length, rawOut.data(),
                         static_cast<std::uint32_t>(rawOut.size()));
        break;
      }
      case 3: {
        std::uint32_t length = 0;
        pcsc::AttributeBuffer attribute{};
        pcsc::GetReaderAttribute(slot, le % 6, length, attribute);
        break;
      }
      case 4: {
        // The command value, each form into exactly the room it asks for.
        pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x05).WithData({body, lc});
        if (op & 8) {
          apdu = apdu.WithExtendedLe(le * 3u).Into({extendedOut.data(), pcsc::kExtendedResponseBytes});
        } else {
          apdu = apdu.WithLe(le).Into(apduOut);
        }
        pcsc::Transmit(slot, apdu);
        break;
      }
      default:
        pcsc::ConnectCard("Lumo Reader 00 00", slot, count, textLength, text);
        break;
    }
  }
  // Never freed: the handle is no library's.
  pcsc::g_pcsc = pcsc::CardLayerState{};
  return 0;
}
