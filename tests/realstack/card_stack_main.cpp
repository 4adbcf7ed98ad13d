// A private PC/SC stack with the virtual bank card, as a program for tests
// that run elsewhere (the browser tests, the browser demo): prints one line
// `socket PATH` and one `reader NAME` per reader, then `ready`; reads
// commands on standard input (`pullout N`, `putback N`: the card of reader N)
// and answers `ok` or `failed`; stops the stack when its input ends.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/realstack/fixture.h"

int main() {
  std::string error;
  realstack::RealStack* stack = realstack::RealStack::Start(realstack::DefaultConfig(), &error);
  if (stack == nullptr) {
    std::fprintf(stderr, "card_stack: %s\n", error.c_str());
    return 1;
  }
  std::printf("socket %s\n", stack->Pcsc().SocketPath().c_str());
  for (const std::string& name : stack->ReaderNames()) std::printf("reader %s\n", name.c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    int reader = -1;
    in >> command >> reader;
    bool ok = false;
    if (reader == 0 || reader == 1) {
      realstack::VirtualSlot& slot = stack->Slot(0, reader);
      if (command == "pullout") ok = slot.PullOut();
      if (command == "putback") ok = slot.PutBack();
    }
    std::printf("%s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
  }
  realstack::RealStack::Shutdown();
  return 0;
}
