#include "tests/realstack/fixture.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/vcard/profile.h"

namespace realstack {
namespace {

std::unique_ptr<RealStack>& TheStack() {
  static std::unique_ptr<RealStack> stack;
  return stack;
}

// The build's own paths, unless the environment names the files elsewhere
// (the stack's programs copied to another machine or root).
std::string Located(const char* variable, const char* built) {
  const char* set = std::getenv(variable);
  return set && *set ? set : built;
}

}  // namespace

StackConfig DefaultConfig() { return {{"Virtual PCD", "t1_bank.card", "t0_bank.card"}}; }

std::string ProfilePath(const std::string& file) {
  return Located("LUMO_VCARD_PROFILES", LUMO_VCARD_PROFILES) + "/" + file;
}
std::string PcscToolPath() { return Located("LUMO_PCSC_TOOL", LUMO_PCSC_TOOL); }
std::string CardProgramPath() { return Located("LUMO_VCARD_PROGRAM", LUMO_VCARD_PROGRAM); }

vcard::Profile LoadTestProfile(const std::string& file) {
  std::string error;
  auto profile = vcard::LoadProfile(ProfilePath(file), &error);
  if (!profile) {
    ADD_FAILURE() << error;
    return {};
  }
  return *profile;
}

bool WaitReaderState(const std::string& reader, const std::string& state, std::chrono::milliseconds timeout) {
  return vcard::RunProgram({PcscToolPath(), "wait", reader, state, std::to_string(timeout.count())},
                           timeout + std::chrono::seconds(5)) == 0;
}

// --- VirtualSlot

VirtualSlot::VirtualSlot(std::string reader, std::uint16_t port, std::unique_ptr<vcard::Card> card)
    : m_reader(std::move(reader)), m_port(port), m_card(std::move(card)) {
  if (m_card) m_link = std::make_unique<vcard::VpcdLink>(*m_card, m_port);
}

VirtualSlot::~VirtualSlot() {
  if (m_link) m_link->Stop();
}

bool VirtualSlot::PullOut() {
  PullOutNow();
  return WaitReaderState(m_reader, "empty");
}

void VirtualSlot::PullOutNow() {
  if (m_link) m_link->PullOut();
}

void VirtualSlot::PullOutAtApdu(std::size_t n) {
  if (m_link) m_link->PullOutAtApdu(n);
}

bool VirtualSlot::PutBack() { return PutBackNow() && WaitReaderState(m_reader, "present"); }

bool VirtualSlot::PutBackNow() {
  if (!m_link) return false;
  m_link->PutBack();
  m_link->Start();
  return m_link->WaitConnected(std::chrono::seconds(10));
}

// --- RealStack

RealStack* RealStack::Instance() { return TheStack().get(); }

RealStack* RealStack::Start(const StackConfig& config, std::string* error) {
  auto& stack = TheStack();
  if (stack) {
    bool same = stack->m_config.size() == config.size();
    for (std::size_t i = 0; same && i < config.size(); ++i) {
      same = stack->m_config[i].friendlyName == config[i].friendlyName &&
             stack->m_config[i].profile0 == config[i].profile0 &&
             stack->m_config[i].profile1 == config[i].profile1;
    }
    if (!same && error) *error = "this process already runs a stack with other readers";
    return same ? stack.get() : nullptr;
  }
  std::unique_ptr<RealStack> fresh(new RealStack());
  fresh->m_config = config;
  std::vector<std::string> names;
  for (const auto& r : config) names.push_back(r.friendlyName);
  fresh->m_pcsc = PcscStack::Start(names, PcscToolPath(), error);
  if (!fresh->m_pcsc) return nullptr;
  for (std::size_t f = 0; f < config.size(); ++f) {
    for (int slot = 0; slot < 2; ++slot) {
      const std::string& file = slot ? config[f].profile1 : config[f].profile0;
      std::unique_ptr<vcard::Card> card;
      if (!file.empty()) {
        std::string why;
        auto profile = vcard::LoadProfile(ProfilePath(file), &why);
        if (!profile) {
          if (error) *error = why;
          return nullptr;
        }
        card = std::make_unique<vcard::Card>(*profile);
      }
      fresh->m_slots.push_back(std::make_unique<VirtualSlot>(fresh->m_pcsc->ReaderName(f, slot),
                                                            fresh->m_pcsc->Port(f, slot), std::move(card)));
    }
  }
  stack = std::move(fresh);
  std::atexit(&RealStack::Shutdown);
  if (!stack->RestoreAll(error)) {
    stack.reset();
    return nullptr;
  }
  return stack.get();
}

void RealStack::Shutdown() {
  auto& stack = TheStack();
  if (!stack) return;
  stack->m_slots.clear();
  stack->m_pcsc.reset();
  stack.reset();
}

VirtualSlot& RealStack::Slot(std::size_t file, int slot) {
  return *m_slots.at(file * 2 + static_cast<std::size_t>(slot));
}

VirtualSlot* RealStack::FindSlot(const std::string& reader) {
  for (auto& s : m_slots) {
    if (s->Reader() == reader) return s.get();
  }
  return nullptr;
}

std::vector<std::string> RealStack::ReaderNames() const {
  std::vector<std::string> names;
  for (const auto& s : m_slots) names.push_back(s->Reader());
  return names;
}

bool RealStack::RestoreAll(std::string* error) {
  for (auto& s : m_slots) {
    if (!s->HasCard()) continue;
    s->Card().Restore();
    if (!s->Inserted() && !s->PutBack()) {
      if (error) *error = "the card in " + s->Reader() + " did not come back; pcscd log:\n" + m_pcsc->PcscdLog();
      return false;
    }
    s->Card().ClearLog();
  }
  return true;
}

std::string RealStack::Logs() const {
  std::string out;
  for (const auto& s : m_slots) {
    if (s->HasCard()) out += "--- card in " + s->Reader() + "\n" + s->m_card->LogText();
  }
  return out;
}

// --- ExclusiveHolder

std::string ExclusiveHolder::Hold(const std::string& reader) {
  Release();
  if (!m_child.Start({PcscToolPath(), "hold", reader})) return "error start";
  return m_child.ReadLine(std::chrono::milliseconds(10000)).value_or("error timeout");
}

void ExclusiveHolder::Release() { m_child.Finish(); }

// --- Deadline

namespace {

struct Watchdog {
  std::mutex mutex;
  std::condition_variable cv;
  std::string test;
  std::chrono::steady_clock::time_point until{};
  bool armed = false;
  std::thread thread;

  void Run() {
    std::unique_lock lock(mutex);
    while (true) {
      if (!armed) {
        cv.wait(lock);
        continue;
      }
      if (cv.wait_until(lock, until) == std::cv_status::timeout && armed &&
          std::chrono::steady_clock::now() >= until) {
        std::fprintf(stderr, "\n*** %s outlived its deadline; the cards' logs:\n", test.c_str());
        if (RealStack* stack = RealStack::Instance()) {
          std::fprintf(stderr, "%s", stack->Logs().c_str());
          stack->Pcsc().Stop();
        }
        std::fflush(stderr);
        _exit(1);
      }
    }
  }
};

Watchdog& TheWatchdog() {
  static Watchdog* dog = [] {
    auto* w = new Watchdog();
    w->thread = std::thread([w] { w->Run(); });
    w->thread.detach();
    return w;
  }();
  return *dog;
}

}  // namespace

void Deadline::Arm(const std::string& test, std::chrono::seconds limit) {
  Watchdog& dog = TheWatchdog();
  {
    std::lock_guard lock(dog.mutex);
    dog.test = test;
    dog.until = std::chrono::steady_clock::now() + limit;
    dog.armed = true;
  }
  dog.cv.notify_all();
}

void Deadline::Disarm() {
  Watchdog& dog = TheWatchdog();
  {
    std::lock_guard lock(dog.mutex);
    dog.armed = false;
  }
  dog.cv.notify_all();
}

// --- RealStackTest

std::string RealStackTest::m_startError;

void RealStackTest::StartStack(const StackConfig& config) {
  m_startError.clear();
  if (!RealStack::Start(config, &m_startError) && m_startError.empty()) m_startError = "the stack did not start";
}

void RealStackTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  Deadline::Arm(std::string(info->test_suite_name()) + "." + info->name(), std::chrono::seconds(30));
  ASSERT_NE(RealStack::Instance(), nullptr) << m_startError;
  std::string error;
  ASSERT_TRUE(Stack().RestoreAll(&error)) << error;
}

void RealStackTest::TearDown() {
  if (HasFailure() && RealStack::Instance()) {
    std::printf("%s", Stack().Logs().c_str());
  }
  Deadline::Disarm();
}

void RealStackTest::SetDeadline(std::chrono::seconds limit) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  Deadline::Arm(std::string(info->test_suite_name()) + "." + info->name(), limit);
}

}  // namespace realstack
