// GoogleTest fixture for tests on the real PC/SC stack: one private pcscd for
// the test process (clients find it through PCSCLITE_CSOCK_NAME, which the
// client library reads once a process), virtual readers, and virtual bank
// cards served from this process. Each test starts with every card restored
// to its profile, inserted and visible to pcscd, with empty logs, and runs
// under a deadline.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/realstack/stack.h"
#include "tests/vcard/card.h"
#include "tests/vcard/child.h"
#include "tests/vcard/vpcd_link.h"

namespace realstack {

// A reader file: its friendly name and the profiles (file names under
// tests/vcard/profiles, empty for no card) of the cards in "NAME 00 00" and
// "NAME 00 01".
struct ReaderSetup {
  std::string friendlyName;
  std::string profile0;
  std::string profile1;
};
using StackConfig = std::vector<ReaderSetup>;

// "Virtual PCD": the T=1 card in "Virtual PCD 00 00", the T=0 card in
// "Virtual PCD 00 01".
StackConfig DefaultConfig();

std::string ProfilePath(const std::string& file);
// The profile or, with a test failure recorded, an empty one.
vcard::Profile LoadTestProfile(const std::string& file);
std::string PcscToolPath();
std::string CardProgramPath();

// One reader and the card that belongs in it.
class VirtualSlot {
 public:
  VirtualSlot(std::string reader, std::uint16_t port, std::unique_ptr<vcard::Card> card);
  ~VirtualSlot();

  const std::string& Reader() const { return m_reader; }
  std::uint16_t Port() const { return m_port; }
  bool HasCard() const { return m_card != nullptr; }
  vcard::Card& Card() { return *m_card; }
  bool Inserted() const { return m_link && m_link->Connected(); }

  // Each returns once pcscd reports the new state (false after 10 s).
  bool PullOut();
  bool PutBack();
  // Disconnects the card without waiting for pcscd (for tests that watch
  // what a client sees during the removal).
  void PullOutNow();
  // The card back in the reader without waiting for pcscd to notice it
  // (which takes up to one of its polling periods); false when the link
  // does not connect within 10 s.
  bool PutBackNow();
  // The card goes away as the `n`th command APDU from now reaches it,
  // unanswered, 0 cancels (see VpcdLink::PullOutAtApdu); PutBack brings it
  // back.
  void PullOutAtApdu(std::size_t n);

 private:
  friend class RealStack;
  std::string m_reader;
  std::uint16_t m_port;
  std::unique_ptr<vcard::Card> m_card;
  std::unique_ptr<vcard::VpcdLink> m_link;
};

class RealStack {
 public:
  // The stack of this process, started on the first call; later calls with
  // another configuration fail. Null with the reason in error.
  static RealStack* Start(const StackConfig& config, std::string* error);
  static RealStack* Instance();
  static void Shutdown();

  PcscStack& Pcsc() { return *m_pcsc; }
  VirtualSlot& Slot(std::size_t file, int slot);
  VirtualSlot* FindSlot(const std::string& reader);
  std::vector<std::string> ReaderNames() const;
  // Every card back to its profile, inserted and present; logs cleared.
  bool RestoreAll(std::string* error);
  // Every card's log, for a failure message.
  std::string Logs() const;

 private:
  RealStack() = default;
  StackConfig m_config;
  std::unique_ptr<PcscStack> m_pcsc;
  std::vector<std::unique_ptr<VirtualSlot>> m_slots;
};

// Waits for a reader state as pcscd reports it: "known", "present", "empty"
// or "gone". Runs in a helper process, so this process's PC/SC client state
// stays untouched.
bool WaitReaderState(const std::string& reader, const std::string& state,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// A second process holding a card with an exclusive connection until
// released or destroyed.
class ExclusiveHolder {
 public:
  // The connection's result: "held T=0", "held T=1" or "error 0x8010...".
  std::string Hold(const std::string& reader);
  void Release();
  ~ExclusiveHolder() { Release(); }

 private:
  vcard::Child m_child;
};

// Ends the process with a message when a test outlives its deadline (a card
// that stops answering blocks SCardTransmit for ever).
class Deadline {
 public:
  static void Arm(const std::string& test, std::chrono::seconds limit);
  static void Disarm();
};

class RealStackTest : public ::testing::Test {
 protected:
  // A suite with other readers defines its own SetUpTestSuite calling
  // StartStack with its configuration.
  static void SetUpTestSuite() { StartStack(DefaultConfig()); }
  static void StartStack(const StackConfig& config);

  void SetUp() override;
  void TearDown() override;

  // Replaces the running deadline (default 30 s) from now on.
  void SetDeadline(std::chrono::seconds limit);

  RealStack& Stack() { return *RealStack::Instance(); }
  VirtualSlot& T1() { return Stack().Slot(0, 0); }  // default configuration
  VirtualSlot& T0() { return Stack().Slot(0, 1); }

 private:
  static std::string m_startError;
};

}  // namespace realstack
