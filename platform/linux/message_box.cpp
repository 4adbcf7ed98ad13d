// The message box on GTK 3, loaded at run time: a browser on GTK has it in
// the process already, and a process without a display shows nothing.
#include <cstdlib>
#include <string>

#include "platform/linux/gtk_api.h"
#include "platform/platform.h"

namespace plat {

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  // Without a display there is nobody to show it to.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return kIdOk;
  const gtk::Api* g = gtk::Load();
  if (g == nullptr) return kIdOk;
  const int type = (flags & kMbIconExclamation) == kMbIconExclamation ? gtk::kMessageWarning : gtk::kMessageInfo;
  const std::string body = gtk::Cp950ToUtf8(text);
  const std::string title = gtk::Cp950ToUtf8(caption);
  void* dialog = g->messageDialogNew(nullptr, gtk::kDialogModal, type, gtk::kButtonsOk, "%s", body.c_str());
  if (dialog == nullptr) return kIdOk;
  g->windowSetTitle(dialog, title.c_str());
  g->windowSetKeepAbove(dialog, 1);
  g->dialogRun(dialog);
  g->widgetDestroy(dialog);
  while (g->eventsPending() != 0) g->mainIteration();
  // The only button is OK; closing the box counts as OK too.
  return kIdOk;
}

}  // namespace plat
