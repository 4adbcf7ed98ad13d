#include "pcsc/reader_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pcsc/session.h"

namespace pcsc {
namespace {

constexpr std::uint32_t kAttributeIds[] = {
    0x00010100u,  // SCARD_ATTR_VENDOR_NAME
    0x00010101u,  // SCARD_ATTR_VENDOR_IFD_TYPE
    0x00010102u,  // SCARD_ATTR_VENDOR_IFD_VERSION
    0x00010103u,  // SCARD_ATTR_VENDOR_IFD_SERIAL_NO
    0x7FFF0004u,  // SCARD_ATTR_DEVICE_SYSTEM_NAME_A
};
constexpr std::int32_t kVersionSelector = 2;

}  // namespace

Status GetReaderStatus(const char* name, std::int32_t& slot, std::int32_t&, std::int32_t selector,
                       std::uint32_t& length, AttributeBuffer& out) {
  if (selector > 4) return status::kValueOutOfRange;
  const std::size_t n = name != nullptr ? std::strlen(name) : 0;
  if (!ReaderNameLengthOk(n)) return status::kAttrReaderName;
  std::uint32_t atrLength = 0;
  AtrBuffer atr{};
  const Status r = ConnectCardSlot(name, slot, atrLength, atr, share::kExclusive);
  if (r != status::kOk) return r;
  return GetReaderAttribute(slot, selector, length, out);
}

Status GetReaderAttribute(std::int32_t slot, std::int32_t selector, std::uint32_t& length, AttributeBuffer& out) {
  if (g_pcsc.contextReady != 1) return status::kNoContext;
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (!IsSlotNumber(slot)) return status::kFailed;
  const std::uint32_t id =
      selector >= 0 && selector <= 4 ? kAttributeIds[selector] : static_cast<std::uint32_t>(selector);
  AttributeBuffer buffer{};
  std::uint32_t received = kAttributeBytes;
  const Status r = ScGetAttrib(g_pcsc.readerSlots[static_cast<std::size_t>(slot)].card, id, buffer.data(), received);
  if (r != status::kOk) return r;
  received = std::min(received, kAttributeBytes);

  if (selector == kVersionSelector) {
    const std::uint32_t v = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
                            static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", v);
    const char text[10] = {digits[0], digits[1], '.', digits[2], digits[3], '.',
                           digits[4], digits[5], digits[6], digits[7]};
    std::memcpy(out.data(), text, sizeof text);
    length = sizeof text;
    return status::kOk;
  }
  std::memcpy(out.data(), buffer.data(), received);
  length = received;
  return status::kOk;
}

Status ReadPcscVersionInfo(InfoTexts& texts) {
  plat::scard::ReadLibraryInfo(texts);
  return status::kOk;
}

Status ListWinscardInfo(std::string& version, std::string& company, std::string& description) {
  InfoTexts texts;
  ReadPcscVersionInfo(texts);
  version = texts[0];
  company = texts[1];
  description = texts[2];
  return status::kOk;
}

}  // namespace pcsc
