// The one table of status values, at the bottom of the tree: every
// subsystem includes it. Every operation answers a 32-bit signed
// status: 0 for success, one of the plug-in's own codes below, a PC/SC code
// or a card status word (SW1 * 256 + SW2), the last two passed on unchanged.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace status {

using Status = std::int32_t;

constexpr Status kOk = 0;

// The plug-in's own codes.
constexpr Status kFailed = -1;                    // no code of its own (conversion, load, listing ...)
constexpr Status kNoContext = 7;                  // no PC/SC context exists yet
constexpr Status kValueOutOfRange = 0x1001;       // 4097
constexpr Status kBadLength = 0x1002;             // 4098
constexpr Status kArgumentMissing = 0x1003;       // 4099
constexpr Status kBadHex = 0x1006;                // 4102
constexpr Status kReaderUnclassified = 0x1101;    // 4353
constexpr Status kSelectAidFailed = 0x1200;       // 4608
constexpr Status kSelectEfFailed = 0x1201;        // 4609
constexpr Status kSelectDfFailed = 0x1202;        // 4610
constexpr Status kReadRecordFailed = 0x1203;      // 4611
constexpr Status kNoPin = 0x1207;                 // 4615
constexpr Status kReadSerialFailed = 0x1209;      // 4617
constexpr Status kWritePinFailed = 0x120A;        // 4618
constexpr Status kSessionKeyUnwrap = 0x1301;      // 4865
constexpr Status kSessionCrypt = 0x1305;          // 4869
constexpr Status kNoMemory = 0x1401;              // 5121
constexpr Status kNotConfirmed = 0x1403;          // 5123
constexpr Status kNoSuchAccount = 0x1502;         // 5378
constexpr Status kAccountMismatch = 0x1503;       // 5379
constexpr Status kAmountMismatch = 0x1504;        // 5380
constexpr Status kDigestMismatch = 0x1506;        // 5382
// The page origin check refused the hosting page: its address is empty, does
// not parse as scheme://host[:port]/..., carries userinfo, or its origin is
// none of the admitted origins of the deployment. Returned by the four
// guarded methods after the warning box, without their card operation.
constexpr Status kPageOriginRefused = 0x1601;     // 5633
constexpr Status kCipherMissing = 0x3000;         // 12288, engine only
constexpr Status kCipherEcbLength = 0x3001;       // 12289, engine only
constexpr Status kCipherPadding = 0x3002;         // 12290, engine only
constexpr Status kAttrReaderName = 0x01001002;    // 16781314
constexpr Status kListingFailed = 0x02001101;     // 33558785
constexpr Status kOldPinNotDigit = 0x03001001;    // 50335745
constexpr Status kRegistryOpenFailed = 0x03001405;// 50336773
constexpr Status kPinLengthBeforeWrite = 0x07001002; // 117444610
constexpr Status kPinNotHex = 0x08001001;         // 134221825

// PC/SC codes the plug-in reacts to by name (32-bit, as the page sees them).
constexpr Status ToStatus(std::uint32_t pcsc) { return static_cast<Status>(pcsc); }
constexpr Status kScardInternalError = ToStatus(0x80100001u);  // also: a library result beyond 32 bits
constexpr Status kScardUnknownReader = ToStatus(0x80100009u);
constexpr Status kScardSharingViolation = ToStatus(0x8010000Bu);
constexpr Status kScardNoSmartcard = ToStatus(0x8010000Cu);
constexpr Status kScardNoReadersAvailable = ToStatus(0x8010002Eu);
constexpr Status kScardUnresponsiveCard = ToStatus(0x80100066u);
constexpr Status kScardResetCard = ToStatus(0x80100068u);
constexpr Status kScardRemovedCard = ToStatus(0x80100069u);

// Card status words with a meaning of their own.
constexpr Status kSwSuccess = 0x9000;
constexpr Status kSwWriteNeedsVerify = 0x6610;

// The first bytes of the two T=0 answers that the exchange handles itself;
// SW2 carries a length.
constexpr std::uint8_t kSw1MoreData = 0x61;     // 61xx: xx bytes wait for GET RESPONSE
constexpr std::uint8_t kSw1WrongLength = 0x6C;  // 6Cxx: send again with Le xx

constexpr Status StatusWord(std::uint8_t sw1, std::uint8_t sw2) { return sw1 << 8 | sw2; }

// Success as the card-calling operations see it: 0 or the word 90 00.
constexpr bool IsCardSuccess(Status s) { return s == kOk || s == kSwSuccess; }

// What a status means, for traces, test failures and tools: the name of its
// constant or of its PC/SC code, or the meaning of its card status word;
// "unknown status" for values of none of the families.
std::string_view Describe(Status s);

// One status that Describe names: a value, or a family of values (the bits
// of mask compared: 0xFFFFFF00 for SW1 alone, 0xFFFFFFF0 for 63Cx).
struct Named {
  Status value;
  std::uint32_t mask;
  std::string_view text;  // as Describe answers it
};
// Every status Describe names, in its table's order: the plug-in's own
// codes, the PC/SC codes, the card status words.
std::span<const Named> NamedStatuses();

// The value in hexadecimal with its description, e.g.
// "0x6A82 (file or application not found)".
std::string ToText(Status s);

}  // namespace status
