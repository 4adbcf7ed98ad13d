// A scripted PC/SC library with the exports of the system's own. It keeps a
// small model of readers, cards, contexts and handles, answers the way the
// real service does in the situations the tests need, and logs every call.
#include "tests/fakepcsc/fake_pcsc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// winscard.dll's own types, declared here: the system header would declare
// the functions as imports.
using SCARDCONTEXT = ULONG_PTR;
using SCARDHANDLE = ULONG_PTR;
using LPSCARDCONTEXT = SCARDCONTEXT*;
using LPSCARDHANDLE = SCARDHANDLE*;
using LPCBYTE = const BYTE*;
// PciName tells the records apart by address, while SCardTransmit compares dwProtocol with the
// handle's protocol.
struct SCARD_IO_REQUEST {
  DWORD dwProtocol;
  DWORD cbPciLength;
};
#define FAKE_FN(name) extern "C" __declspec(dllexport) LONG WINAPI name
#define FAKE_DATA extern "C" __declspec(dllexport)
// On Windows the functions that take text are exported with an A suffix, elsewhere under the plain
// name. The log uses the plain name on both.
#define NAME_A(name) name##A
#else
#include <winscard.h>
// Default visibility keeps the function exported even when the build hides symbols.
#define FAKE_FN(name) extern "C" __attribute__((visibility("default"))) LONG name
#define FAKE_DATA extern "C" __attribute__((visibility("default")))
#define NAME_A(name) name
#endif

// Protocol values are bits: 1 is T=0 and 2 is T=1, the same bits as in a reader's protocols and a
// handle's protocol.
FAKE_DATA const SCARD_IO_REQUEST g_rgSCardT0Pci = {1, sizeof(SCARD_IO_REQUEST)};
#if !defined(FAKEPCSC_WITHOUT_T1_RECORD)
// A build may leave this record out, so that a program looking it up by name does not find it.
// PciName has to leave it out under the same condition.
FAKE_DATA const SCARD_IO_REQUEST g_rgSCardT1Pci = {2, sizeof(SCARD_IO_REQUEST)};
#endif

namespace {

// Kept unsigned because the values do not fit a signed 32-bit long; each is cast to long where it
// is returned.
constexpr unsigned long kRemovedCard = 0x80100069ul;
constexpr unsigned long kNoSmartcard = 0x8010000Cul;
constexpr unsigned long kSharingViolation = 0x8010000Bul;
constexpr unsigned long kUnknownReader = 0x80100009ul;
constexpr unsigned long kInvalidHandle = 0x80100003ul;
constexpr unsigned long kInvalidParameter = 0x80100004ul;
constexpr unsigned long kInsufficientBuffer = 0x80100008ul;
constexpr unsigned long kProtoMismatch = 0x8010000Ful;
constexpr unsigned long kNoReadersAvailable = 0x8010002Eul;
constexpr unsigned long kUnsupportedFeature = FAKEPCSC_UNSUPPORTED_FEATURE;

using Bytes = std::vector<unsigned char>;

// A reader and the card in it. Removing a card clears only the card flag, so the old atr,
// protocols and generation stay until the next insertion.
struct Reader {
  std::string name;
  bool card = false;
  Bytes atr;
  unsigned protocols = 0;
  unsigned generation = 0;  // grows with every insertion
  bool noticed = true;      // the service knows the card is there
  bool heldElsewhere = false;
};

// Names its reader by text and not by pointer, since adding readers can move them in memory. The
// generation is the reader's at the time of connecting, and a later difference means the card was
// replaced.
struct CardHandle {
  SCARDCONTEXT context = 0;
  std::string reader;
  DWORD share = 0;
  DWORD protocol = 0;
  unsigned generation = 0;
};

// One scripted answer. An empty command marks the default answer, used when no scripted command
// matches.
struct Reply {
  Bytes command;
  Bytes reply;
  bool used = false;
};

// A result other than 0 is returned in place of the value.
struct Attribute {
  Bytes value;
  long result = 0;
};

struct LogEntry {
  std::string text;
  unsigned stamp = 0;
};

// All that the fake remembers, kept in one object so that a reset is one assignment and leaves
// nothing behind, neither log nor scripted failures.
struct State {
  std::vector<Reader> readers;
  std::map<SCARDCONTEXT, bool> contexts;
  std::map<SCARDHANDLE, CardHandle> handles;
  // Context and handle numbers start at 1 and are not reused before a reset, so 0 is never valid
  // and a stale number stays invalid.
  SCARDCONTEXT nextContext = 1;
  SCARDHANDLE nextHandle = 1;
  unsigned calls = 0;
  // Calls so far by function name; the first call is number 1.
  std::map<std::string, unsigned> occurrences;
  std::map<unsigned, long> failAtCall;
  // Inside a function's map, key 0 stands for each occurrence that has no entry of its own.
  std::map<std::string, std::map<unsigned, long>> failByFunction;
  std::vector<Reply> replies;
  std::map<unsigned long, Attribute> attributes;
  unsigned (*stamp)() = nullptr;
  std::vector<LogEntry> log;
};

State& S() {
  static State state;
  return state;
}

// The pointer leads into the readers vector, so it must not be kept across an added reader or a
// reset.
Reader* FindReader(const char* name) {
  if (name == nullptr) return nullptr;
  for (Reader& r : S().readers) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Text beyond 1023 characters is cut. This limits the logged arguments, such as a long command in
// hex; a reply is appended outside this function and is not cut.
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Code(long result) {
  // Keeps 32 bits, since a negative result in a 64-bit long would otherwise print with sixteen
  // digits.
  const unsigned long v = static_cast<unsigned long>(result) & 0xFFFFFFFFul;
  return v == 0 ? std::string("0") : Format("0x%08lX", v);
}

// One call in progress: its number, a possible forced result, and its log.
class Call {
 public:
  // Both counters move for each call, forced or not, so scripted numbers count the calls that fail
  // too.
  Call(const char* function, std::string arguments) : m_function(function), m_arguments(std::move(arguments)) {
    State& s = S();
    m_number = ++s.calls;
    const unsigned occurrence = ++s.occurrences[m_function];
    // A failure set for the overall call number wins over one set for the function. Entries are
    // not used up.
    if (auto it = s.failAtCall.find(m_number); it != s.failAtCall.end()) {
      m_forced = true;
      m_result = it->second;
    } else if (auto f = s.failByFunction.find(m_function); f != s.failByFunction.end()) {
      auto o = f->second.find(occurrence);
      // The exact occurrence is tried first, then the entry for all of them. With entries 0 and 2,
      // the second call gets its own result and the others share that of 0.
      if (o == f->second.end()) o = f->second.find(0);
      if (o != f->second.end()) {
        m_forced = true;
        m_result = o->second;
      }
    }
    // The stamp is taken as the call begins, although the log entry is written at its end.
    m_stamp = s.stamp != nullptr ? s.stamp() : 0;
  }

  bool IsForced() const { return m_forced; }

  // Writes the call's one log line, so an export has to return through here or through
  // ForcedResult. A line looks like "SCardDisconnect(h=1, disp=0) = 0", followed by any outputs.
  LONG Done(long result, const std::string& outputs = {}) {
    std::string text = m_function + "(" + m_arguments + ") = " + Code(result);
    if (!outputs.empty()) text += " " + outputs;
    S().log.push_back({text, m_stamp});
    return static_cast<LONG>(result);
  }
  // The export's own work is skipped even when the forced result is 0, so such a call reports
  // success without changing the model.
  LONG ForcedResult() { return Done(m_result); }

 private:
  std::string m_function;
  std::string m_arguments;
  unsigned m_number = 0;
  bool m_forced = false;
  long m_result = 0;
  unsigned m_stamp = 0;
};

bool ValidContext(SCARDCONTEXT c) { return S().contexts.count(c) != 0; }

// The pointer stays valid until this handle is erased; adding other handles does not move it.
CardHandle* FindHandle(SCARDHANDLE h) {
  auto it = S().handles.find(h);
  return it == S().handles.end() ? nullptr : &it->second;
}

// Whether the card behind a handle is the one it was connected to.
long CardState(const CardHandle& h) {
  const Reader* r = FindReader(h.reader.c_str());
  if (r == nullptr) return static_cast<long>(kUnknownReader);
  // A different card in the reader also counts as removed. A handle made at generation 1 fails
  // once another insertion makes it 2, until SCardReconnect takes over the new number.
  if (!r->card || r->generation != h.generation) return static_cast<long>(kRemovedCard);
  return 0;
}

// T=1 is chosen when both sides allow both: 3 and 3 give 2. A T=0 card asked for T=1 only leaves
// no common bit, which is a mismatch, and protocol is then left unset.
long ChooseProtocol(const Reader& r, DWORD preferred, DWORD& protocol) {
  const unsigned offered = r.protocols & static_cast<unsigned>(preferred);
  if (offered & 2u) {
    protocol = 2;
  } else if (offered & 1u) {
    protocol = 1;
  } else {
    return static_cast<long>(kProtoMismatch);
  }
  return 0;
}

const char* PciName(const SCARD_IO_REQUEST* pci) {
  if (pci == nullptr) return "null";
  // Compares addresses, not contents. A caller's own record with the same protocol is logged as
  // "other", though SCardTransmit accepts it.
  if (pci == &g_rgSCardT0Pci) return "T0";
#if !defined(FAKEPCSC_WITHOUT_T1_RECORD)
  if (pci == &g_rgSCardT1Pci) return "T1";
#endif
  return "other";
}

// Answers scripted for the same command are given in the order they were added, then the last is
// repeated: A and B yield A, B, B. The default answer comes only when no command matches, and a
// null result means there is none.
const Reply* FindReply(const unsigned char* command, DWORD length) {
  State& s = S();
  Reply* last = nullptr;
  for (Reply& r : s.replies) {
    if (r.command.size() != length || std::memcmp(r.command.data(), command, length) != 0) continue;
    if (!r.used) {
      r.used = true;
      return &r;
    }
    last = &r;
  }
  if (last != nullptr) return last;
  for (Reply& r : s.replies) {
    if (r.command.empty()) return &r;
  }
  return nullptr;
}

}  // namespace

// ---- the library's exports ----

FAKE_FN(SCardEstablishContext)(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  Call call("SCardEstablishContext", Format("scope=%lu", static_cast<unsigned long>(scope)));
  if (call.IsForced()) return call.ForcedResult();
  // Tested after the forced result, so a forced failure is answered even for a null pointer.
  if (context == nullptr) return call.Done(static_cast<long>(kInvalidParameter));
  const SCARDCONTEXT c = S().nextContext++;
  S().contexts[c] = true;
  *context = c;
  return call.Done(0, Format("ctx=%lu", static_cast<unsigned long>(c)));
}

FAKE_FN(SCardReleaseContext)(SCARDCONTEXT context) {
  Call call("SCardReleaseContext", Format("ctx=%lu", static_cast<unsigned long>(context)));
  if (call.IsForced()) return call.ForcedResult();
  if (!ValidContext(context)) return call.Done(static_cast<long>(kInvalidHandle));
  S().contexts.erase(context);
  // Releasing a context closes its card handles.
  for (auto it = S().handles.begin(); it != S().handles.end();) {
    // erase returns the element after the one removed, so the loop does not step from an erased
    // entry.
    it = it->second.context == context ? S().handles.erase(it) : std::next(it);
  }
  return call.Done(0);
}

FAKE_FN(NAME_A(SCardListReaders))(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
  Call call("SCardListReaders", Format("ctx=%lu, len=%lu", static_cast<unsigned long>(context),
                                       length != nullptr ? static_cast<unsigned long>(*length) : 0ul));
  if (call.IsForced()) return call.ForcedResult();
  if (!ValidContext(context)) return call.Done(static_cast<long>(kInvalidHandle));
  if (length == nullptr) return call.Done(static_cast<long>(kInvalidParameter));
  // No readers is an error code of its own and not an empty list.
  if (S().readers.empty()) return call.Done(static_cast<long>(kNoReadersAvailable));
  // Each name ends in a zero and one more zero ends the list, so readers "A" and "B" take 5 bytes.
  std::string multi;
  for (const Reader& r : S().readers) {
    multi += r.name;
    multi += '\0';
  }
  multi += '\0';
  // The room is saved before the needed size overwrites it. A null buffer therefore works as a
  // size query, and a buffer that is too small still learns the size.
  const DWORD room = *length;
  *length = static_cast<DWORD>(multi.size());
  if (readers == nullptr) return call.Done(0);
  if (room < multi.size()) return call.Done(static_cast<long>(kInsufficientBuffer));
  std::memcpy(readers, multi.data(), multi.size());
  return call.Done(0, Format("len=%lu", static_cast<unsigned long>(multi.size())));
}

FAKE_FN(NAME_A(SCardConnect))(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD preferred,
                              LPSCARDHANDLE card, LPDWORD active) {
  Call call("SCardConnect", Format("ctx=%lu, \"%s\", share=%lu, proto=%lu", static_cast<unsigned long>(context),
                                   reader != nullptr ? reader : "", static_cast<unsigned long>(share),
                                   static_cast<unsigned long>(preferred)));
  // Comes before the forced result, so that a forced failure also leaves the caller's handle at 0.
  if (card == nullptr || active == nullptr) return call.Done(static_cast<long>(kInvalidParameter));
  *card = 0;
  if (call.IsForced()) return call.ForcedResult();
  if (!ValidContext(context)) return call.Done(static_cast<long>(kInvalidHandle));
  Reader* r = FindReader(reader);
  if (r == nullptr) return call.Done(static_cast<long>(kUnknownReader));
  if (!r->card) return call.Done(static_cast<long>(kNoSmartcard));
  if (r->heldElsewhere) return call.Done(static_cast<long>(kSharingViolation));
  for (const auto& [id, h] : S().handles) {
    // Share mode 1 is exclusive. It conflicts in both directions, with an open handle that is
    // exclusive or with a new request that is; two shared handles can coexist.
    if (h.reader == r->name && (h.share == 1 || share == 1)) return call.Done(static_cast<long>(kSharingViolation));
  }
  // Tested after the sharing rules, so an unnoticed card in a reader with an exclusive handle
  // gives a sharing violation, not a missing card.
  if (!r->noticed) return call.Done(static_cast<long>(kNoSmartcard));
  DWORD protocol = 0;
  if (const long p = ChooseProtocol(*r, preferred, protocol); p != 0) return call.Done(p);
  const SCARDHANDLE id = S().nextHandle++;
  // Records the insertion this handle belongs to, which CardState later compares.
  S().handles[id] = CardHandle{context, r->name, share, protocol, r->generation};
  *card = id;
  *active = protocol;
  return call.Done(0, Format("h=%lu p=%lu", static_cast<unsigned long>(id), static_cast<unsigned long>(protocol)));
}

FAKE_FN(SCardReconnect)(SCARDHANDLE card, DWORD share, DWORD preferred, DWORD initialization, LPDWORD active) {
  Call call("SCardReconnect", Format("h=%lu, share=%lu, proto=%lu, init=%lu", static_cast<unsigned long>(card),
                                     static_cast<unsigned long>(share), static_cast<unsigned long>(preferred),
                                     static_cast<unsigned long>(initialization)));
  if (call.IsForced()) return call.ForcedResult();
  CardHandle* h = FindHandle(card);
  if (h == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  Reader* r = FindReader(h->reader.c_str());
  // An unnoticed card is accepted here, while SCardConnect refuses it. Sharing with other handles
  // is not examined.
  if (r == nullptr || !r->card) return call.Done(static_cast<long>(kNoSmartcard));
  DWORD protocol = 0;
  if (const long p = ChooseProtocol(*r, preferred, protocol); p != 0) return call.Done(p);
  // Taking over the current generation makes the handle usable again after its card was taken out
  // and put back. The handle number and its context stay the same.
  h->generation = r->generation;
  h->share = share;
  h->protocol = protocol;
  if (active != nullptr) *active = protocol;
  return call.Done(0, Format("p=%lu", static_cast<unsigned long>(protocol)));
}

FAKE_FN(SCardDisconnect)(SCARDHANDLE card, DWORD disposition) {
  Call call("SCardDisconnect",
            Format("h=%lu, disp=%lu", static_cast<unsigned long>(card), static_cast<unsigned long>(disposition)));
  if (call.IsForced()) return call.ForcedResult();
  // The card's state is not examined, so a handle can be closed after its card has gone. The
  // disposition is only logged.
  if (FindHandle(card) == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  S().handles.erase(card);
  return call.Done(0);
}

FAKE_FN(NAME_A(SCardStatus))(SCARDHANDLE card, LPSTR readerName, LPDWORD readerLength, LPDWORD state,
                             LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
  Call call("SCardStatus", Format("h=%lu, name=%lu, atr=%lu", static_cast<unsigned long>(card),
                                  readerLength != nullptr ? static_cast<unsigned long>(*readerLength) : 0ul,
                                  atrLength != nullptr ? static_cast<unsigned long>(*atrLength) : 0ul));
  if (call.IsForced()) return call.ForcedResult();
  CardHandle* h = FindHandle(card);
  if (h == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  if (const long st = CardState(*h); st != 0) return call.Done(st);
  // CardState has just found this reader, so the lookup cannot give null.
  const Reader& r = *FindReader(h->reader.c_str());
  if (readerLength != nullptr) {
    // As in the reader list, the needed length is stored before the room is tested, so it is known
    // after a refusal. The name "R" needs 3 bytes: itself, its zero and the zero that ends the
    // list.
    const DWORD room = *readerLength;
    *readerLength = static_cast<DWORD>(r.name.size() + 2);  // multi-string
    if (readerName != nullptr) {
      if (room < r.name.size() + 2) return call.Done(static_cast<long>(kInsufficientBuffer));
      std::memcpy(readerName, r.name.c_str(), r.name.size() + 1);
      readerName[r.name.size() + 1] = '\0';
    }
  }
  if (state != nullptr) *state = 0x34;  // present, powered, specific
  // Reports 0 after fakepcsc_notice_card has cleared the handle's protocol.
  if (protocol != nullptr) *protocol = h->protocol;
  if (atrLength != nullptr) {
    const DWORD room = *atrLength;
    *atrLength = static_cast<DWORD>(r.atr.size());
    if (atr != nullptr) {
      // By now the name, state and protocol have been written, so a buffer too small for the ATR
      // leaves those outputs filled.
      if (room < r.atr.size()) return call.Done(static_cast<long>(kInsufficientBuffer));
      std::memcpy(atr, r.atr.data(), r.atr.size());
    }
  }
  return call.Done(0);
}

FAKE_FN(SCardTransmit)(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE command, DWORD commandLength,
                       SCARD_IO_REQUEST*, LPBYTE reply, LPDWORD replyLength) {
  Call call("SCardTransmit",
            Format("h=%lu, %s, %s, recv=%lu", static_cast<unsigned long>(card), PciName(sendPci),
                   command != nullptr ? Hex(command, commandLength).c_str() : "",
                   replyLength != nullptr ? static_cast<unsigned long>(*replyLength) : 0ul));
  if (call.IsForced()) return call.ForcedResult();
  CardHandle* h = FindHandle(card);
  if (h == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  if (sendPci == nullptr || command == nullptr || reply == nullptr || replyLength == nullptr) {
    return call.Done(static_cast<long>(kInvalidParameter));
  }
  if (const long st = CardState(*h); st != 0) return call.Done(st);
  // A handle whose protocol was cleared to 0 refuses both the T=0 and the T=1 record until it is
  // reconnected.
  if (sendPci->dwProtocol != h->protocol) return call.Done(static_cast<long>(kProtoMismatch));
  // The status word 6D 00 is how a smart card says it does not support an instruction. It answers
  // commands for which there is neither a scripted nor a default reply.
  static const Bytes kNoInstruction = {0x6D, 0x00};
  // The lookup marks the answer as used before the room is tested, so a call refused for a small
  // buffer still uses it up.
  const Reply* found = FindReply(command, commandLength);
  const Bytes& answer = found != nullptr ? found->reply : kNoInstruction;
  // Here the needed size is not stored; replyLength keeps the caller's value.
  if (*replyLength < answer.size()) return call.Done(static_cast<long>(kInsufficientBuffer));
  if (!answer.empty()) std::memcpy(reply, answer.data(), answer.size());
  *replyLength = static_cast<DWORD>(answer.size());
  return call.Done(0, "reply=" + Hex(answer.data(), answer.size()));
}

FAKE_FN(SCardGetAttrib)(SCARDHANDLE card, DWORD attribute, LPBYTE buffer, LPDWORD length) {
  Call call("SCardGetAttrib", Format("h=%lu, attr=0x%08lX, len=%lu", static_cast<unsigned long>(card),
                                     static_cast<unsigned long>(attribute),
                                     length != nullptr ? static_cast<unsigned long>(*length) : 0ul));
  if (call.IsForced()) return call.ForcedResult();
  // Only the handle is checked, so attributes can be read after the card has gone.
  CardHandle* h = FindHandle(card);
  if (h == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  if (length == nullptr) return call.Done(static_cast<long>(kInvalidParameter));
  auto it = S().attributes.find(static_cast<unsigned long>(attribute));
  // An attribute that was never set is unsupported, and one set with a result other than 0 fails
  // with that result before the buffer is considered.
  if (it == S().attributes.end()) return call.Done(static_cast<long>(kUnsupportedFeature));
  if (it->second.result != 0) return call.Done(it->second.result);
  const Bytes& v = it->second.value;
  const DWORD room = *length;
  *length = static_cast<DWORD>(v.size());
  if (buffer == nullptr) return call.Done(0);
  if (room < v.size()) return call.Done(static_cast<long>(kInsufficientBuffer));
  std::memcpy(buffer, v.data(), v.size());
  return call.Done(0);
}

FAKE_FN(SCardBeginTransaction)(SCARDHANDLE card) {
  Call call("SCardBeginTransaction", Format("h=%lu", static_cast<unsigned long>(card)));
  if (call.IsForced()) return call.ForcedResult();
  CardHandle* h = FindHandle(card);
  if (h == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  // No lock is modelled: the answer is just whether the handle's card is still there, and other
  // handles are not held back.
  return call.Done(CardState(*h));
}

#if !defined(FAKEPCSC_WITHOUT_END_TRANSACTION)
FAKE_FN(SCardEndTransaction)(SCARDHANDLE card, DWORD disposition) {
  Call call("SCardEndTransaction",
            Format("h=%lu, disp=%lu", static_cast<unsigned long>(card), static_cast<unsigned long>(disposition)));
  if (call.IsForced()) return call.ForcedResult();
  // Neither the card nor an earlier SCardBeginTransaction is checked, so ending succeeds on any
  // open handle.
  if (FindHandle(card) == nullptr) return call.Done(static_cast<long>(kInvalidHandle));
  return call.Done(0);
}
#endif

// ---- control ----

void fakepcsc_reset(void) { S() = State{}; }

// The reader starts empty. If a name is added twice, lookups find the first one.
void fakepcsc_add_reader(const char* name) {
  Reader r;
  r.name = name;
  S().readers.push_back(r);
}

// An unknown reader is ignored without a sign.
void fakepcsc_insert_card(const char* reader, const unsigned char* atr, unsigned atrLength, unsigned protocols) {
  Reader* r = FindReader(reader);
  if (r == nullptr) return;
  r->card = true;
  r->noticed = true;
  r->atr.assign(atr, atr + atrLength);
  r->protocols = protocols;
  // Inserting over a card that was not removed counts as a new card too, so handles open until
  // then report a removed card.
  ++r->generation;
}

void fakepcsc_put_back_unnoticed(const char* reader, const unsigned char* atr, unsigned atrLength,
                                 unsigned protocols) {
  fakepcsc_insert_card(reader, atr, atrLength, protocols);
  // Has to follow the insertion, which sets the flag to true. Until the card is noticed, new
  // connections find no card, though SCardReconnect succeeds.
  if (Reader* r = FindReader(reader)) r->noticed = false;
}

void fakepcsc_notice_card(const char* reader) {
  Reader* r = FindReader(reader);
  // A card already noticed changes nothing, so its handles keep their protocol.
  if (r == nullptr || r->noticed) return;
  r->noticed = true;
  for (auto& [id, h] : S().handles) {
    // Handles already open on this reader lose their protocol, even those reconnected while the
    // card was unnoticed, and have to reconnect before they can transmit.
    if (h.reader == r->name) h.protocol = 0;
  }
}

void fakepcsc_remove_card(const char* reader) {
  // Handles stay open but answer with a removed card. Putting a card back does not revive them,
  // because the generation grows.
  if (Reader* r = FindReader(reader)) r->card = false;
}

void fakepcsc_hold_card(const char* reader, int held) {
  // Affects new connections only; open handles go on working.
  if (Reader* r = FindReader(reader)) r->heldElsewhere = held != 0;
}

// Calls are counted from 1 over all functions since the last reset. Setting a number again
// replaces its result.
void fakepcsc_fail_call(unsigned callNumber, long result) { S().failAtCall[callNumber] = result; }

// The name is the one in the log, without the Windows A suffix. Occurrences count from 1, and 0
// covers those without an entry of their own.
void fakepcsc_fail(const char* function, unsigned occurrence, long result) {
  S().failByFunction[function][occurrence] = result;
}

void fakepcsc_add_reply(const unsigned char* command, unsigned commandLength, const unsigned char* reply,
                        unsigned replyLength) {
  Reply r;
  // A length of 0 leaves the command empty, which makes this the default answer, and the pointer
  // is then not read.
  if (commandLength != 0) r.command.assign(command, command + commandLength);
  if (replyLength != 0) r.reply.assign(reply, reply + replyLength);
  S().replies.push_back(r);
}

void fakepcsc_set_attrib(unsigned long id, const unsigned char* value, unsigned length, long result) {
  Attribute a;
  if (length != 0) a.value.assign(value, value + length);
  a.result = result;
  // Setting the same attribute again replaces both its value and its result.
  S().attributes[id] = a;
}

// A null function turns stamps off, and calls are then logged with 0. A reset does the same.
void fakepcsc_set_stamp(unsigned (*stamp)(void)) { S().stamp = stamp; }

unsigned fakepcsc_log_size(void) { return static_cast<unsigned>(S().log.size()); }

// The pointer lasts only until the next logged call or reset, so a text kept longer must be
// copied. An index past the end gives an empty text.
const char* fakepcsc_log_text(unsigned index) {
  return index < S().log.size() ? S().log[index].text.c_str() : "";
}

// 0 can mean an index past the end as well as a call logged without a stamp function.
unsigned fakepcsc_log_stamp(unsigned index) { return index < S().log.size() ? S().log[index].stamp : 0; }
