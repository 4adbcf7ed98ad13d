// A test's view of the scripted PC/SC library: resets it, the module-wide
// card state and the headless platform, and reads back one trace in which
// the platform's waits stand between the library calls they separate.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcsc/binding.h"
#include "pcsc/registry.h"
#include "pcsc/state.h"
#include "platform/headless.h"
#include "tests/fakepcsc/fake_pcsc.h"

namespace pcsc_test {

inline unsigned WaitsSoFar() { return static_cast<unsigned>(plat::headless::Get().sleeps.size()); }

// The library's codes as the library itself returns them (a LONG).
inline long Code(std::uint32_t v) { return static_cast<long>(static_cast<plat::scard::Long>(v)); }
inline long Code(status::Status s) { return Code(static_cast<std::uint32_t>(s)); }

class FakeScene : public ::testing::Test {
 protected:
  void SetUp() override { FreshScene(); }
  void TearDown() override { ResetModule(); }

  // The scene a test starts with: a fresh module, no reader, nothing
  // recorded. A sweep starts each of its cases with it.
  virtual void FreshScene() {
    ResetModule();
    plat::headless::Reset();
    fakepcsc_reset();
    fakepcsc_set_stamp(&WaitsSoFar);
    m_logMark = 0;
    m_waitMark = 0;
  }

  static void ResetModule() { pcsc::g_pcsc.Reset(); }

  static void Reader(const char* name) { fakepcsc_add_reader(name); }
  static void Card(const char* reader, std::vector<unsigned char> atr, unsigned protocols) {
    fakepcsc_insert_card(reader, atr.data(), static_cast<unsigned>(atr.size()), protocols);
  }
  static void Reply(std::vector<unsigned char> command, std::vector<unsigned char> reply) {
    fakepcsc_add_reply(command.data(), static_cast<unsigned>(command.size()), reply.data(),
                       static_cast<unsigned>(reply.size()));
  }

  // Every call and wait since the last Forget(), in order.
  std::vector<std::string> Trace() const {
    std::vector<std::string> out;
    const auto& sleeps = plat::headless::Get().sleeps;
    unsigned waited = m_waitMark;
    for (unsigned i = m_logMark; i < fakepcsc_log_size(); ++i) {
      for (; waited < fakepcsc_log_stamp(i) && waited < sleeps.size(); ++waited) {
        out.push_back("wait " + std::to_string(sleeps[waited]));
      }
      out.push_back(fakepcsc_log_text(i));
    }
    for (; waited < sleeps.size(); ++waited) out.push_back("wait " + std::to_string(sleeps[waited]));
    return out;
  }
  // Only the function names and waits, for checks of order alone.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const std::string& t : Trace()) out.push_back(t.substr(0, t.find('(')));
    return out;
  }
  void Forget() {
    m_logMark = fakepcsc_log_size();
    m_waitMark = WaitsSoFar();
  }

 private:
  unsigned m_logMark = 0;
  unsigned m_waitMark = 0;
};

}  // namespace pcsc_test
