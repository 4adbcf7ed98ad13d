// The message box on GTK 3, loaded at run time: a browser on GTK has it in
// the process already, and a process without a display shows nothing.
#include <dlfcn.h>
#include <iconv.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace plat {
namespace {

// The few GTK entry points the box needs, bound by name.
struct Gtk {
  int (*initCheck)(int*, char***) = nullptr;
  void* (*messageDialogNew)(void*, int, int, int, const char*, ...) = nullptr;
  void (*windowSetTitle)(void*, const char*) = nullptr;
  void (*windowSetKeepAbove)(void*, int) = nullptr;
  int (*dialogRun)(void*) = nullptr;
  void (*widgetDestroy)(void*) = nullptr;
  int (*eventsPending)() = nullptr;
  int (*mainIteration)() = nullptr;
  bool ready = false;
};

constexpr int kGtkDialogModal = 1;
constexpr int kGtkMessageInfo = 0;
constexpr int kGtkMessageWarning = 1;
constexpr int kGtkButtonsOk = 1;

template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

const Gtk& LoadGtk() {
  static const Gtk gtk = [] {
    Gtk g;
    // GTK cannot be unloaded safely, so it stays once loaded.
    void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) return g;
    g.ready = Bind(lib, "gtk_init_check", g.initCheck) && Bind(lib, "gtk_message_dialog_new", g.messageDialogNew) &&
              Bind(lib, "gtk_window_set_title", g.windowSetTitle) &&
              Bind(lib, "gtk_window_set_keep_above", g.windowSetKeepAbove) &&
              Bind(lib, "gtk_dialog_run", g.dialogRun) && Bind(lib, "gtk_widget_destroy", g.widgetDestroy) &&
              Bind(lib, "gtk_events_pending", g.eventsPending) && Bind(lib, "gtk_main_iteration", g.mainIteration) &&
              g.initCheck(nullptr, nullptr) != 0;
    return g;
  }();
  return gtk;
}

// The box's texts are code page 950; GTK takes UTF-8.
std::string Cp950ToUtf8(std::string_view text) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP950");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.resize(text.size() * 3 + 1);
  std::string in(text);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0 && iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    // A byte without a character: skip it and go on.
    ++inPtr;
    --inLeft;
  }
  out.resize(out.size() - outLeft);
  iconv_close(cd);
  return out;
}

}  // namespace

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  // Without a display there is nobody to show it to.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return kIdOk;
  const Gtk& gtk = LoadGtk();
  if (!gtk.ready) return kIdOk;
  const int type = (flags & kMbIconExclamation) == kMbIconExclamation ? kGtkMessageWarning : kGtkMessageInfo;
  const std::string body = Cp950ToUtf8(text);
  const std::string title = Cp950ToUtf8(caption);
  void* dialog = gtk.messageDialogNew(nullptr, kGtkDialogModal, type, kGtkButtonsOk, "%s", body.c_str());
  if (dialog == nullptr) return kIdOk;
  gtk.windowSetTitle(dialog, title.c_str());
  gtk.windowSetKeepAbove(dialog, 1);
  gtk.dialogRun(dialog);
  gtk.widgetDestroy(dialog);
  while (gtk.eventsPending() != 0) gtk.mainIteration();
  // The only button is OK; closing the box counts as OK too.
  return kIdOk;
}

}  // namespace plat
