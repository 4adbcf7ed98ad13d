// A PC/SC client in a process of its own, for the real-stack fixture: waits
// for a reader state, lists readers, holds a card exclusively. Talks to the
// pcscd that PCSCLITE_CSOCK_NAME names.
//
//   pcsc_tool wait READER known|present|empty|gone TIMEOUT_MS  (exit 0 once reached)
//   pcsc_tool list                                             (one reader a line)
//   pcsc_tool hold READER   (prints "held T=n" or "error 0xCODE", keeps the card
//                            until its input ends)
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ListReaders(SCARDCONTEXT ctx) {
  DWORD size = 0;
  std::vector<std::string> names;
  if (SCardListReaders(ctx, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return names;
  std::vector<char> buffer(size);
  if (SCardListReaders(ctx, nullptr, buffer.data(), &size) != SCARD_S_SUCCESS) return names;
  for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

bool Reached(SCARDCONTEXT ctx, const std::string& reader, const std::string& want) {
  bool listed = false;
  for (const auto& name : ListReaders(ctx)) listed = listed || name == reader;
  if (want == "known" || want == "gone") return listed == (want == "known");
  if (!listed) return false;
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  if (SCardGetStatusChange(ctx, 0, &state, 1) != SCARD_S_SUCCESS) return false;
  if (want == "present") return (state.dwEventState & SCARD_STATE_PRESENT) && state.cbAtr > 0;
  return (state.dwEventState & SCARD_STATE_EMPTY) != 0;
}

int Wait(const std::string& reader, const std::string& want, long timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  SCARDCONTEXT ctx = 0;
  while (Clock::now() < deadline) {
    if (!ctx && SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) {
      ctx = 0;
    }
    if (ctx && Reached(ctx, reader, want)) {
      SCardReleaseContext(ctx);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ctx) SCardReleaseContext(ctx);
  return 1;
}

int Hold(const std::string& reader) {
  SCARDCONTEXT ctx = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  if (rv == SCARD_S_SUCCESS) {
    rv = SCardConnect(ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                      &card, &protocol);
  }
  if (rv != SCARD_S_SUCCESS) {
    std::printf("error 0x%08X\n", static_cast<unsigned>(rv));
  } else {
    std::printf("held T=%d\n", protocol == SCARD_PROTOCOL_T1 ? 1 : 0);
  }
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
  if (ctx) SCardReleaseContext(ctx);
  return rv == SCARD_S_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "wait") return Wait(args[1], args[2], std::stol(args[3]));
  if (args.size() == 2 && args[0] == "hold") return Hold(args[1]);
  if (args.size() == 1 && args[0] == "list") {
    SCARDCONTEXT ctx = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return 1;
    for (const auto& name : ListReaders(ctx)) std::printf("%s\n", name.c_str());
    SCardReleaseContext(ctx);
    return 0;
  }
  std::fprintf(stderr, "usage: pcsc_tool wait READER known|present|empty|gone MS | list | hold READER\n");
  return 2;
}
