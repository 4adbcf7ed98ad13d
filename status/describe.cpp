// Names and meanings of the statuses: the plug-in's own codes, the PC/SC
// codes (as both service implementations number them) and the ISO 7816-4
// status words a card answers.
#include <array>
#include <cstdio>

#include "status/status.h"

namespace status {
namespace {

// mask: the bits compared; below 0xFFFFFFFF a family (61xx, 63Cx).
using Entry = Named;

constexpr std::uint32_t kExact = 0xFFFFFFFFu;
constexpr std::uint32_t kSw1Only = 0xFFFFFF00u;
constexpr std::uint32_t kCounter = 0xFFFFFFF0u;

constexpr Entry kTable[] = {
    // Success and the plug-in's own codes.
    {kOk, kExact, "kOk: success"},
    {kFailed, kExact, "kFailed: failure without a code of its own"},
    {kNoContext, kExact, "kNoContext: no PC/SC context exists yet"},
    {kValueOutOfRange, kExact, "kValueOutOfRange: a value is out of range or inconsistent"},
    {kBadLength, kExact, "kBadLength: a text has the wrong length"},
    {kArgumentMissing, kExact, "kArgumentMissing: an argument or text is missing"},
    {kBadHex, kExact, "kBadHex: a text is not valid hexadecimal"},
    {kReaderUnclassified, kExact, "kReaderUnclassified: the reader could not be classified"},
    {kSelectAidFailed, kExact, "kSelectAidFailed: the financial application could not be selected"},
    {kSelectEfFailed, kExact, "kSelectEfFailed: an EF could not be selected"},
    {kSelectDfFailed, kExact, "kSelectDfFailed: a DF could not be selected"},
    {kReadRecordFailed, kExact, "kReadRecordFailed: a record could not be read"},
    {kNoPin, kExact, "kNoPin: no PIN was given for a reader without PIN pad"},
    {kReadSerialFailed, kExact, "kReadSerialFailed: the card's serial number could not be read"},
    {kWritePinFailed, kExact, "kWritePinFailed: the new PIN record could not be written"},
    {kSessionKeyUnwrap, kExact, "kSessionKeyUnwrap: the wrapped session key does not decrypt"},
    {kSessionCrypt, kExact, "kSessionCrypt: data does not decrypt or encrypt under the session key"},
    {kNoMemory, kExact, "kNoMemory: memory for a command or its answer could not be reserved"},
    {kNotConfirmed, kExact, "kNotConfirmed: the customer did not confirm the transaction"},
    {kNoSuchAccount, kExact, "kNoSuchAccount: no such account"},
    {kAccountMismatch, kExact, "kAccountMismatch: an account of the confirmation content differs from the record"},
    {kAmountMismatch, kExact, "kAmountMismatch: the amount of the confirmation content differs from the record"},
    {kDigestMismatch, kExact, "kDigestMismatch: the session key's digest differs from the given one"},
    {kPageOriginRefused, kExact, "kPageOriginRefused: the hosting page is not admitted"},
    {kCipherMissing, kExact, "kCipherMissing: cipher engine: buffer, key, length or IV missing"},
    {kCipherEcbLength, kExact, "kCipherEcbLength: cipher engine: ECB input not a multiple of 8 bytes"},
    {kCipherPadding, kExact, "kCipherPadding: cipher engine: padding count above 8"},
    {kAttrReaderName, kExact, "kAttrReaderName: reader name of bad length for the attribute read"},
    {kListingFailed, kExact, "kListingFailed: the reader listing failed"},
    {kOldPinNotDigit, kExact, "kOldPinNotDigit: the old PIN holds a character that is not a digit"},
    {kRegistryOpenFailed, kExact, "kRegistryOpenFailed: the reader registry could not be opened"},
    {kPinLengthBeforeWrite, kExact, "kPinLengthBeforeWrite: PIN not 6 to 12 characters before the card write"},
    {kPinNotHex, kExact, "kPinNotHex: PIN text is not hexadecimal digits"},

    // PC/SC codes. 0x8010001F is "unexpected" on Windows and "unsupported
    // feature" in pcsc-lite, which has no 0x80100022.
    {50, kExact, "ERROR_NOT_SUPPORTED: the system does not support the request"},
    {ToStatus(0x80100001u), kExact, "SCARD_F_INTERNAL_ERROR: internal consistency check failed"},
    {ToStatus(0x80100002u), kExact, "SCARD_E_CANCELLED: cancelled"},
    {ToStatus(0x80100003u), kExact, "SCARD_E_INVALID_HANDLE: invalid handle"},
    {ToStatus(0x80100004u), kExact, "SCARD_E_INVALID_PARAMETER: invalid parameter"},
    {ToStatus(0x80100005u), kExact, "SCARD_E_INVALID_TARGET: invalid target"},
    {ToStatus(0x80100006u), kExact, "SCARD_E_NO_MEMORY: not enough memory"},
    {ToStatus(0x80100007u), kExact, "SCARD_F_WAITED_TOO_LONG: internal timer expired"},
    {ToStatus(0x80100008u), kExact, "SCARD_E_INSUFFICIENT_BUFFER: buffer too small"},
    {kScardUnknownReader, kExact, "SCARD_E_UNKNOWN_READER: reader name unknown to the service"},
    {ToStatus(0x8010000Au), kExact, "SCARD_E_TIMEOUT: timeout"},
    {kScardSharingViolation, kExact, "SCARD_E_SHARING_VIOLATION: another program holds the card"},
    {kScardNoSmartcard, kExact, "SCARD_E_NO_SMARTCARD: no card in the reader"},
    {ToStatus(0x8010000Du), kExact, "SCARD_E_UNKNOWN_CARD: unknown card"},
    {ToStatus(0x8010000Eu), kExact, "SCARD_E_CANT_DISPOSE: the card cannot be disposed of as asked"},
    {ToStatus(0x8010000Fu), kExact, "SCARD_E_PROTO_MISMATCH: protocol mismatch"},
    {ToStatus(0x80100010u), kExact, "SCARD_E_NOT_READY: reader or card not ready"},
    {ToStatus(0x80100011u), kExact, "SCARD_E_INVALID_VALUE: invalid value"},
    {ToStatus(0x80100012u), kExact, "SCARD_E_SYSTEM_CANCELLED: cancelled by the system"},
    {ToStatus(0x80100013u), kExact, "SCARD_F_COMM_ERROR: internal communication error"},
    {ToStatus(0x80100014u), kExact, "SCARD_F_UNKNOWN_ERROR: internal error of unknown source"},
    {ToStatus(0x80100015u), kExact, "SCARD_E_INVALID_ATR: invalid ATR"},
    {ToStatus(0x80100016u), kExact, "SCARD_E_NOT_TRANSACTED: no transaction to end"},
    {ToStatus(0x80100017u), kExact, "SCARD_E_READER_UNAVAILABLE: reader unavailable"},
    {ToStatus(0x80100019u), kExact, "SCARD_E_PCI_TOO_SMALL: protocol record too small"},
    {ToStatus(0x8010001Au), kExact, "SCARD_E_READER_UNSUPPORTED: reader driver unsupported"},
    {ToStatus(0x8010001Bu), kExact, "SCARD_E_DUPLICATE_READER: duplicate reader name"},
    {ToStatus(0x8010001Cu), kExact, "SCARD_E_CARD_UNSUPPORTED: card unsupported"},
    {ToStatus(0x8010001Du), kExact, "SCARD_E_NO_SERVICE: the smart-card service is not running"},
    {ToStatus(0x8010001Eu), kExact, "SCARD_E_SERVICE_STOPPED: the smart-card service stopped"},
    {ToStatus(0x8010001Fu), kExact, "SCARD_E_UNEXPECTED: unexpected error or unsupported feature"},
    {ToStatus(0x80100020u), kExact, "SCARD_E_ICC_INSTALLATION: no primary provider for the card"},
    {ToStatus(0x80100021u), kExact, "SCARD_E_ICC_CREATEORDER: creation order not supported"},
    {ToStatus(0x80100022u), kExact, "SCARD_E_UNSUPPORTED_FEATURE: unsupported feature"},
    {ToStatus(0x80100023u), kExact, "SCARD_E_DIR_NOT_FOUND: directory not found"},
    {ToStatus(0x80100024u), kExact, "SCARD_E_FILE_NOT_FOUND: file not found"},
    {ToStatus(0x80100025u), kExact, "SCARD_E_NO_DIR: not a directory"},
    {ToStatus(0x80100026u), kExact, "SCARD_E_NO_FILE: not a file"},
    {ToStatus(0x80100027u), kExact, "SCARD_E_NO_ACCESS: access denied"},
    {ToStatus(0x80100028u), kExact, "SCARD_E_WRITE_TOO_MANY: card memory full"},
    {ToStatus(0x80100029u), kExact, "SCARD_E_BAD_SEEK: file position error"},
    {ToStatus(0x8010002Au), kExact, "SCARD_E_INVALID_CHV: PIN incorrect"},
    {ToStatus(0x8010002Bu), kExact, "SCARD_E_UNKNOWN_RES_MNG: unknown code from a layered component"},
    {ToStatus(0x8010002Cu), kExact, "SCARD_E_NO_SUCH_CERTIFICATE: no such certificate"},
    {ToStatus(0x8010002Du), kExact, "SCARD_E_CERTIFICATE_UNAVAILABLE: certificate unavailable"},
    {kScardNoReadersAvailable, kExact, "SCARD_E_NO_READERS_AVAILABLE: no reader attached"},
    {ToStatus(0x8010002Fu), kExact, "SCARD_E_COMM_DATA_LOST: communication with the card lost"},
    {ToStatus(0x80100030u), kExact, "SCARD_E_NO_KEY_CONTAINER: no key container"},
    {ToStatus(0x80100031u), kExact, "SCARD_E_SERVER_TOO_BUSY: the smart-card service is too busy"},
    {ToStatus(0x80100065u), kExact, "SCARD_W_UNSUPPORTED_CARD: ATR configuration conflict"},
    {kScardUnresponsiveCard, kExact, "SCARD_W_UNRESPONSIVE_CARD: the card does not answer"},
    {ToStatus(0x80100067u), kExact, "SCARD_W_UNPOWERED_CARD: the card is unpowered"},
    {kScardResetCard, kExact, "SCARD_W_RESET_CARD: the card was reset"},
    {kScardRemovedCard, kExact, "SCARD_W_REMOVED_CARD: the card was removed"},
    {ToStatus(0x8010006Au), kExact, "SCARD_W_SECURITY_VIOLATION: security violation"},
    {ToStatus(0x8010006Bu), kExact, "SCARD_W_WRONG_CHV: wrong PIN"},
    {ToStatus(0x8010006Cu), kExact, "SCARD_W_CHV_BLOCKED: PIN blocked"},
    {ToStatus(0x8010006Du), kExact, "SCARD_W_EOF: end of card file"},
    {ToStatus(0x8010006Eu), kExact, "SCARD_W_CANCELLED_BY_USER: cancelled by the user"},
    {ToStatus(0x8010006Fu), kExact, "SCARD_W_CARD_NOT_AUTHENTICATED: no PIN presented"},

    // Card status words.
    {kSwSuccess, kExact, "SW 9000: normal processing"},
    {StatusWord(kSw1MoreData, 0), kSw1Only, "SW 61xx: xx response bytes wait for GET RESPONSE"},
    {0x6200, kExact, "SW 6200: warning, memory unchanged"},
    {0x6281, kExact, "SW 6281: warning, part of the returned data may be corrupted"},
    {0x6282, kExact, "SW 6282: warning, end of file or record before Le bytes"},
    {0x6283, kExact, "SW 6283: warning, selected file deactivated"},
    {0x6284, kExact, "SW 6284: warning, file control information not formatted"},
    {0x6285, kExact, "SW 6285: warning, selected file in termination state"},
    {0x6300, kExact, "SW 6300: warning, memory changed"},
    {0x6381, kExact, "SW 6381: warning, file filled up by the last write"},
    {0x63C0, kCounter, "SW 63Cx: verification failed, x tries left"},
    {0x6400, kExact, "SW 6400: execution error, memory unchanged"},
    {0x6581, kExact, "SW 6581: memory failure"},
    {kSwWriteNeedsVerify, kExact, "SW 6610: the card wants a VERIFY before the write"},
    {0x6700, kExact, "SW 6700: wrong length"},
    {0x6800, kExact, "SW 6800: function of CLA not supported"},
    {0x6881, kExact, "SW 6881: logical channel not supported"},
    {0x6882, kExact, "SW 6882: secure messaging not supported"},
    {0x6883, kExact, "SW 6883: last command of the chain expected"},
    {0x6884, kExact, "SW 6884: command chaining not supported"},
    {0x6900, kExact, "SW 6900: command not allowed"},
    {0x6981, kExact, "SW 6981: command incompatible with the file structure"},
    {0x6982, kExact, "SW 6982: security status not satisfied"},
    {0x6983, kExact, "SW 6983: authentication method blocked"},
    {0x6984, kExact, "SW 6984: reference data not usable"},
    {0x6985, kExact, "SW 6985: conditions of use not satisfied"},
    {0x6986, kExact, "SW 6986: command not allowed, no current EF"},
    {0x6987, kExact, "SW 6987: secure messaging data objects missing"},
    {0x6988, kExact, "SW 6988: secure messaging data objects incorrect"},
    {0x6A00, kExact, "SW 6A00: wrong parameters"},
    {0x6A80, kExact, "SW 6A80: incorrect parameters in the data field"},
    {0x6A81, kExact, "SW 6A81: function not supported"},
    {0x6A82, kExact, "SW 6A82: file or application not found"},
    {0x6A83, kExact, "SW 6A83: record not found"},
    {0x6A84, kExact, "SW 6A84: not enough memory space in the file"},
    {0x6A85, kExact, "SW 6A85: Lc inconsistent with TLV structure"},
    {0x6A86, kExact, "SW 6A86: incorrect parameters P1-P2"},
    {0x6A87, kExact, "SW 6A87: Lc inconsistent with P1-P2"},
    {0x6A88, kExact, "SW 6A88: referenced data not found"},
    {0x6A89, kExact, "SW 6A89: file already exists"},
    {0x6A8A, kExact, "SW 6A8A: DF name already exists"},
    {0x6B00, kExact, "SW 6B00: wrong parameters P1-P2"},
    {StatusWord(kSw1WrongLength, 0), kSw1Only, "SW 6Cxx: wrong Le, xx is the right one"},
    {0x6D00, kExact, "SW 6D00: instruction not supported"},
    {0x6E00, kExact, "SW 6E00: class not supported"},
    {0x6F00, kExact, "SW 6F00: no precise diagnosis"},
};

constexpr bool Matches(const Entry& e, Status s) {
  return (static_cast<std::uint32_t>(s) & e.mask) == static_cast<std::uint32_t>(e.value);
}

constexpr const Entry* Find(Status s) {
  for (const Entry& e : kTable) {
    if (Matches(e, s)) return &e;
  }
  return nullptr;
}

// Two entries for one value would make the second unreachable.
constexpr bool EveryValueOnce() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (Matches(kTable[j], kTable[i].value)) return false;
    }
  }
  return true;
}
static_assert(EveryValueOnce(), "a status is named twice");

}  // namespace

std::span<const Named> NamedStatuses() { return kTable; }

std::string_view Describe(Status s) {
  const Entry* e = Find(s);
  return e != nullptr ? e->text : "unknown status";
}

std::string ToText(Status s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(s));
  return std::string(hex) + " (" + std::string(Describe(s)) + ")";
}

}  // namespace status
