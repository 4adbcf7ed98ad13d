// The APDU exchange: one command to the card of a reader slot, one status
// back (0 for 90 00, the status word otherwise, or the PC/SC error).
//
// A card command is an Apdu value: build it, send it with Transmit, check
// the status, parse the response.
//
//   std::array<std::uint8_t, pcsc::kShortResponseBytes> out;
//   pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xB2, record, 0x04).WithLe(le).Into(out);
//   const status::Status st = pcsc::Transmit(slot, apdu);
//   if (st != status::kOk) return st;          // status word, PC/SC code or -1, unchanged
//   Parse(apdu.Response());                    // the data, without SW1 SW2
//
// The three older forms below send through the same code and put the same
// bytes on the wire. Failures are traced under the calling operation's name
// (pcsc/trace.h).
#pragma once
#include <cstdint>
#include <span>

#include "pcsc/registry.h"

namespace pcsc {

constexpr std::uint32_t kApduBufferBytes = 300;
constexpr std::uint32_t kShortResponseBytes = 256;  // room a short exchange needs for its data
constexpr std::uint32_t kExtendedReplyBytes = 512;
constexpr std::uint32_t kExtendedResponseBytes = kExtendedReplyBytes - 2;
constexpr int kMaxWrongLengthResends = 1;  // a second 6Cxx answer is returned as it is

enum class LeForm : std::uint8_t {
  None,      // no Le: data in the reply makes the short exchange fail with -1
  Short,     // one Le byte, sent by the protocol rules (T=1 always, T=0 without data); 61xx and 6Cxx handled
  Extended,  // three Le bytes; the reply is taken as it is (no 61xx or 6Cxx handling)
};

// One command and, after Transmit, its answer.
struct Apdu {
  std::uint8_t cla = 0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::span<const std::uint8_t> data;  // command data; Lc is its size, at most 255 (0: no Lc)
  LeForm leForm = LeForm::None;
  // In: the expected length (Short: 0 to 255). Out, as the card layer reports
  // lengths: the data bytes received; after 61xx the announced count; after
  // a bare status word the Le that was sent (6Cxx: the card's); 0 when a
  // GET RESPONSE fails. Extended: the data bytes received.
  std::uint32_t le = 0;
  // Room for the response data: empty when none is wanted (then a 6Cxx
  // answer is not resent), else at least kShortResponseBytes (Short, None)
  // or kExtendedResponseBytes (Extended).
  std::span<std::uint8_t> response;

  // Filled by Transmit.
  std::uint32_t responseLength = 0;  // data bytes written to response
  std::uint16_t sw = 0;              // SW1 SW2 of the last answer; 0 when none had a whole status word

  std::span<const std::uint8_t> Response() const { return response.first(responseLength); }

  static constexpr Apdu Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2) {
    Apdu a;
    a.cla = cla;
    a.ins = ins;
    a.p1 = p1;
    a.p2 = p2;
    return a;
  }
  constexpr Apdu WithData(std::span<const std::uint8_t> d) const {
    Apdu a = *this;
    a.data = d;
    return a;
  }
  constexpr Apdu WithLe(std::uint8_t n) const {
    Apdu a = *this;
    a.leForm = LeForm::Short;
    a.le = n;
    return a;
  }
  constexpr Apdu WithExtendedLe(std::uint32_t n) const {
    Apdu a = *this;
    a.leForm = LeForm::Extended;
    a.le = n;
    return a;
  }
  constexpr Apdu Into(std::span<std::uint8_t> room) const {
    Apdu a = *this;
    a.response = room;
    return a;
  }
};

// Sends apdu to the card of the slot and reads its answer into it.
// @retval 0           the card answered 90 00 (after 61xx: the GET RESPONSE brought the announced bytes)
// @retval SW1 SW2     any other status word, e.g. 0x6A82; 0x6Cxx after the resend, or when no response is wanted
// @retval PC/SC code  SCardTransmit failed (first command or GET RESPONSE)
// @retval -1          library not loadable, slot outside 0 to 15, data longer than 255 bytes, response room too
//                     small, a reply without a whole status word, data without an Le (None), or a GET RESPONSE
//                     that brought fewer bytes than announced
Status Transmit(std::int32_t slot, Apdu& apdu, Caller where = LUMO_CALLER);

// A command built by the caller; the reply, data then SW1 SW2, may fill
// outCapacity bytes. dataLength is written only when data arrived.
// @retval 0, SW1 SW2, PC/SC code, or -1 (library, slot, reply without a whole status word)
Status TransmitRaw(std::int32_t slot, std::uint32_t commandLength, const std::uint8_t* command,
                   std::uint32_t& dataLength, std::uint8_t* out, std::uint32_t outCapacity, Caller where = LUMO_CALLER);

}  // namespace pcsc
