// Reader and driver information for support: an attribute of the reader
// driver, and three texts describing the PC/SC library file.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "pcsc/registry.h"

namespace pcsc {

constexpr std::uint32_t kAttributeBytes = 128;
using AttributeBuffer = std::array<std::uint8_t, kAttributeBytes>;
using InfoTexts = std::array<std::string, 3>;

// Selector 0 to 4: vendor name, IFD type, IFD version (as "01.02.0003"),
// IFD serial number, device system name. Connects the card first.
// @retval 0 @retval kValueOutOfRange (selector above 4) @retval kAttrReaderName (name not 6 to 64)
// @retval ConnectCardSlot's failure @retval GetReaderAttribute's failure
Status GetReaderStatus(const char* name, std::int32_t& slot, std::int32_t& count, std::int32_t selector,
                       std::uint32_t& length, AttributeBuffer& out);
// @retval 0 @retval kNoContext @retval -1 (library, slot) @retval PC/SC code of SCardGetAttrib
Status GetReaderAttribute(std::int32_t slot, std::int32_t selector, std::uint32_t& length, AttributeBuffer& out);

// FileVersion, CompanyName, FileDescription, each at most 127 characters;
// empty texts where the library file has none.
// @retval 0
Status ReadPcscVersionInfo(InfoTexts& texts);
Status ListWinscardInfo(std::string& version, std::string& company, std::string& description);

}  // namespace pcsc
