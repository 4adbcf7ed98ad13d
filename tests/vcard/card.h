// The virtual bank card: answers command APDUs from its profile the way the
// bank's chip card does, and logs every exchange. Thread-safe: the link to
// the reader calls Process on its thread while a test reads the log or
// changes the card on its own.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/vcard/profile.h"

namespace vcard {

struct Event {
  enum class Kind { kApdu, kPowerOn, kPowerOff, kReset, kInserted, kRemoved };
  Kind kind = Kind::kApdu;
  Bytes command;   // kApdu only
  Bytes response;  // kApdu only
};

// One E2 write the card accepted.
struct E2Write {
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  Bytes record;
  Bytes snum;      // 8 ASCII digits
  Bytes tac;       // 8 bytes
  Bytes response;  // the whole answer data
};

// What the card holds now, beyond the files of its profile.
struct CardState {
  Profile profile;             // files, PIN record and tries as changed by commands
  bool verified = false;       // PIN verified since power-on
  bool authenticated = false;  // EXTERNAL AUTHENTICATE passed since power-on
  bool appSelected = false;    // current DF is the application (else the MF)
  std::optional<std::uint16_t> currentFile;
  Bytes pending;               // T=0 answer waiting for GET RESPONSE
  Bytes challenge;             // last GET CHALLENGE, until used
  std::vector<E2Write> writes;
};

class Card {
 public:
  explicit Card(Profile profile);

  Bytes Atr() const;
  bool IsT0() const;

  // Reader control. Each clears the security state, the selection and any
  // pending answer, as a real power cycle would.
  void PowerOn();
  void PowerOff();
  void Reset();
  void NoteInserted(bool inserted);

  // One command APDU to its response APDU (data then SW1 SW2).
  Bytes Process(const Bytes& apdu);

  // Answers the next `count` commands with instruction `ins` by `sw` alone,
  // without executing them.
  void InjectStatus(std::uint8_t ins, std::uint16_t sw, int count = 1);
  // Makes the card think for `delay` before it answers the next `count`
  // commands with instruction `ins` (to pull it out mid-exchange).
  void InjectDelay(std::uint8_t ins, std::chrono::milliseconds delay, int count = 1);

  // Reads or changes the card under its lock.
  CardState State() const;
  void Edit(const std::function<void(CardState&)>& change);
  // Back to the profile given (or the one it was made with), log kept.
  void Restore(std::optional<Profile> profile = std::nullopt);

  std::vector<Event> Events() const;
  std::vector<Event> Exchanges() const;  // APDU events only
  std::size_t ExchangeCount() const;
  void ClearLog();
  std::string LogText() const;            // one line an event: "> CMD" "< RSP", "power on" ...
  std::size_t AtrRequests() const;        // presence polls, not logged as events

  // Called with each event as it is logged (for a child process that
  // prints its log as it goes). Set before the card is linked.
  void SetListener(std::function<void(const Event&)> listener);
  void CountAtrRequest();

 // A parsed command APDU (internal; public only for the parser).
  struct Command;

 private:
  Bytes Execute(const Command& c);
  Bytes Answer(const Command& c, const Bytes& data, std::uint16_t sw = 0x9000);
  Bytes Select(const Command& c);
  Bytes ReadRecord(const Command& c);
  Bytes ReadBinary(const Command& c);
  Bytes Verify(const Command& c);
  Bytes WriteRecord(const Command& c);
  Bytes GetChallenge(const Command& c);
  Bytes ExternalAuthenticate(const Command& c);
  Bytes ResetRetryCounter(const Command& c);
  Bytes WriteWithTac(const Command& c);
  Bytes GetResponse(const Command& c);
  Bytes CheckPin(const Bytes& block);
  void ClearSession();
  void Log(Event e);

  mutable std::mutex m_mutex;
  Profile m_original;
  CardState m_state;
  std::vector<Event> m_events;
  std::size_t m_atrRequests = 0;
  struct Injection {
    std::uint8_t ins;
    std::uint16_t sw;
    int count;
  };
  std::vector<Injection> m_injections;
  struct Delay {
    std::uint8_t ins;
    std::chrono::milliseconds delay;
    int count;
  };
  std::vector<Delay> m_delays;
  std::function<void(const Event&)> m_listener;
  std::uint64_t m_random;
};

std::string FormatEvent(const Event& e);

}  // namespace vcard
