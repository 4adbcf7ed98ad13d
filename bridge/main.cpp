// webatm-bridge: the native-messaging host that gives the bank's pages in
// today's browsers the plug-in they were written for. The browser starts it
// with the extension's origin as its argument; it loads the module file that
// lies beside it (or the one --module names) and serves until the extension
// disconnects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bridge/service.h"
#include "platform/net.h"

namespace {

std::string BesideExecutable(const char* argv0, const char* fileName) {
  const std::string self = argv0 ? argv0 : "";
  const auto slash = self.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + fileName;
}

void Log(const std::string& line) { std::fprintf(stderr, "webatm-bridge: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  std::string module = BesideExecutable(argc > 0 ? argv[0] : nullptr, LUMO_MODULE_FILE_NAME);
  // The deployment's port, which the extension's page script knows too.
  unsigned long port = LUMO_BRIDGE_PORT;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      module = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      char* end = nullptr;
      port = std::strtoul(text, &end, 10);
      if (end == text || *end != '\0' || port > 65535) {
        Log(std::string("not a port: ") + argv[i]);
        return 1;
      }
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: webatm-bridge [--module PATH] [--port N] [ORIGIN]\n"
                  "A native-messaging host: 4-byte length-prefixed JSON on standard input and output.\n"
                  "The loopback service listens on port N when it is free (0: any port; by default %lu,\n"
                  "the port the extension's pages try first).\n",
                  static_cast<unsigned long>(LUMO_BRIDGE_PORT));
      return 0;
    }
    // The browser's own arguments (the extension's origin, a parent window)
    // need no answer: the host manifest already names who may start it.
  }
  plat::SetBinaryStdio();
  // Unbuffered: the stream library keeps no copy of a message in a buffer
  // of its own (the bridge reads and writes whole frames anyway).
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string error;
  auto browser = bridge::NpBrowser::Load(module, &error);
  if (!browser) {
    Log(error);
    return 1;
  }
  std::mutex out;
  return bridge::RunBridge(
      *browser, [](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, stdin); },
      [&](const std::string& frame) {
        std::lock_guard<std::mutex> lock(out);
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        std::fflush(stdout);
      },
      Log, static_cast<std::uint16_t>(port));
}
