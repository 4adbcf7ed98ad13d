// A private PC/SC stack with the virtual bank card, as a program for tests
// and tools that run elsewhere (the browser tests, the demo, the page
// developer's kit): prints one line `socket PATH` and one `reader NAME` per
// reader, then `ready`; reads commands on standard input and answers each
// with its lines and a last line `ok` or `failed`; stops the stack when its
// input ends. N is a reader's place in the list printed.
//   pullout N, putback N   the card of reader N out of its reader, back in
//   block N                the card's PIN blocked (no tries left)
//   lastwrite N            `snum=DIGITS record=HEX tac=HEX` of the card's
//                          last accepted write with TAC, none without one
//   log N                  the card's exchanges since the last `log N`,
//                          one `| ` line each
// With --pinpad the reader is a PIN-pad reader, "ACS APG8201 00 00", with
// the keypad card in it, instead of the two plain readers; with --reader NAME
// the bank card is in "NAME 00 00" and "NAME 00 01" is empty.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/realstack/fixture.h"

namespace {

bool Run(const std::string& command, realstack::VirtualSlot& slot) {
  if (command == "pullout") return slot.PullOut();
  if (command == "putback") return slot.PutBack();
  if (!slot.HasCard()) return false;
  if (command == "block") {
    slot.Card().Edit([](vcard::CardState& s) { s.profile.pinTriesLeft = 0; });
    return true;
  }
  if (command == "lastwrite") {
    const auto writes = slot.Card().State().writes;
    if (writes.empty()) {
      std::printf("none\n");
    } else {
      const vcard::E2Write& w = writes.back();
      std::printf("snum=%s record=%s tac=%s\n", std::string(w.snum.begin(), w.snum.end()).c_str(),
                  vcard::ToHex(w.record).c_str(), vcard::ToHex(w.tac).c_str());
    }
    return true;
  }
  if (command == "log") {
    std::istringstream lines(slot.Card().LogText());
    for (std::string line; std::getline(lines, line);) std::printf("| %s\n", line.c_str());
    slot.Card().ClearLog();
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  realstack::StackConfig config = realstack::DefaultConfig();
  const bool pinpad = argc == 2 && std::string(argv[1]) == "--pinpad";
  const bool named = argc == 3 && std::string(argv[1]) == "--reader" && argv[2][0] != '\0';
  if (argc > 1 && !pinpad && !named) {
    std::fprintf(stderr, "usage: card_stack [--pinpad | --reader NAME]\n");
    return 2;
  }
  if (pinpad) config = {{"ACS APG8201", "t1_keypad.card", ""}};
  if (named) config = {{argv[2], "t1_bank.card", ""}};
  std::string error;
  realstack::RealStack* stack = realstack::RealStack::Start(config, &error);
  if (stack == nullptr) {
    std::fprintf(stderr, "card_stack: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> readers = stack->ReaderNames();
  std::printf("socket %s\n", stack->Pcsc().SocketPath().c_str());
  for (const std::string& name : readers) std::printf("reader %s\n", name.c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    int reader = -1;
    in >> command >> reader;
    bool ok = false;
    if (reader >= 0 && static_cast<std::size_t>(reader) < readers.size())
      ok = Run(command, stack->Slot(static_cast<std::size_t>(reader) / 2, reader % 2));
    std::printf("%s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
  }
  realstack::RealStack::Shutdown();
  return 0;
}
