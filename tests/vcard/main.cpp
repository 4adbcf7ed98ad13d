// The virtual bank card as a program of its own.
//
//   vcard --profile FILE --port N [--host 127.0.0.1] [--log FILE]
//
// Connects to the virtual reader on the port and serves it. Prints
// "inserted" once connected; then reads commands from its input, one a
// line: "out" pulls the card out (answers "removed"), "in" puts it back
// (answers "inserted"), "quit" or the end of input ends it. Every event is
// appended to the log file (standard error without one) as it happens.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/vcard/card.h"
#include "tests/vcard/profile.h"
#include "tests/vcard/vpcd_link.h"

int main(int argc, char** argv) {
  std::string profilePath;
  std::string host = "127.0.0.1";
  std::string logPath;
  long port = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--profile") profilePath = argv[i + 1];
    else if (key == "--port") port = std::stol(argv[i + 1]);
    else if (key == "--host") host = argv[i + 1];
    else if (key == "--log") logPath = argv[i + 1];
  }
  if (profilePath.empty() || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: vcard --profile FILE --port N [--host ADDR] [--log FILE]\n");
    return 2;
  }
  std::string error;
  auto profile = vcard::LoadProfile(profilePath, &error);
  if (!profile) {
    std::fprintf(stderr, "vcard: %s\n", error.c_str());
    return 2;
  }
  FILE* log = logPath.empty() ? stderr : std::fopen(logPath.c_str(), "a");
  if (!log) {
    std::fprintf(stderr, "vcard: cannot write %s\n", logPath.c_str());
    return 2;
  }
  vcard::Card card(*profile);
  card.SetListener([log](const vcard::Event& e) {
    std::fprintf(log, "%s\n", vcard::FormatEvent(e).c_str());
    std::fflush(log);
  });
  vcard::VpcdLink link(card, static_cast<std::uint16_t>(port), host);
  link.Start();
  if (!link.WaitConnected(std::chrono::seconds(10))) {
    std::printf("error\n");
    return 1;
  }
  std::printf("inserted\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "out") {
      link.PullOut();
      std::printf("removed\n");
    } else if (line == "in") {
      link.PutBack();
      std::printf(link.WaitConnected(std::chrono::seconds(10)) ? "inserted\n" : "error\n");
    } else {
      std::printf("unknown\n");
    }
    std::fflush(stdout);
  }
  link.Stop();
  return 0;
}
