// The customer at the GTK confirmation dialog, as a program for the demo
// and the browser tests: finds the dialog by its title on the X server
// that DISPLAY names and acts on it as a person would.
//   dialog_customer TITLE wait            until the dialog is on screen (20 s)
//   dialog_customer TITLE shot FILE       the dialog as it looks now (BMP)
//   dialog_customer TITLE wait-confirm    until the confirm button is enabled,
//                                         which it is once the card came back
//   dialog_customer TITLE click confirm|cancel
// Exit status 0, or 1 with the reason on standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/linux/gtk_driver.h"
#include "tests/linux/x11_shot.h"
#include "ui/controls.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "dialog_customer: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: dialog_customer TITLE wait|shot FILE|wait-confirm|click confirm|cancel");
  const std::string title = argv[1];
  const std::string command = argv[2];
  gtkdriver::Geometry g;
  if (!gtkdriver::FindWindow(title, g)) return Fail("no dialog '" + title + "' on screen");
  if (command == "wait") {
    std::printf("%d %d %d %d\n", g.x, g.y, g.width, g.height);
    return 0;
  }
  shot::Image image;
  if (command == "shot" && argc == 4) {
    if (!shot::GrabScreen(g.x, g.y, g.width, g.height, image)) return Fail("cannot read the screen");
    // Save writes under artefacts/ of the working folder; the file goes
    // where it was asked for.
    const std::string saved = shot::Save(image, "dialog-customer-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::rename(saved, argv[3], ec);
    if (saved.empty() || ec) return Fail(std::string("cannot write ") + argv[3]);
    return 0;
  }
  if (command == "wait-confirm") {
    const ui::ScreenRect ok = gtkdriver::PlaceFor(g).Of(ui::kCtlConfirm);
    for (int i = 0; i < 100; ++i) {
      if (shot::GrabScreen(g.x, g.y, g.width, g.height, image) &&
          image.Count(ui::CButtonEx::kDisabledText, ok.left, ok.top, ok.right, ok.bottom) == 0)
        return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Fail("the confirm button stayed disabled");
  }
  if (command == "click" && argc == 4) {
    const std::string button = argv[3];
    if (button != "confirm" && button != "cancel") return Fail("click confirm or cancel");
    gtkdriver::Click(g, button == "confirm" ? ui::kCtlConfirm : ui::kCtlCancel);
    return 0;
  }
  return Fail("unknown command " + command);
}
