#include "tests/host/xembed_socket.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace nphost {
namespace {

struct Gtk {
  int (*initCheck)(int*, char***);
  void* (*windowNew)(int);
  void (*windowMove)(void*, int, int);
  void* (*socketNew)();
  unsigned long (*socketGetId)(void*);
  void* (*socketGetPlugWindow)(void*);
  void (*containerAdd)(void*, void*);
  void (*setSizeRequest)(void*, int, int);
  void (*showAll)(void*);
  void (*destroy)(void*);
  void* (*getWindow)(void*);
  void (*originOf)(void*, int*, int*);
  int (*eventsPending)();
  int (*mainIteration)();
  unsigned long (*signalConnectData)(void*, const char*, void (*)(), void*, void*, int);
};

void OnPlugAdded(void*, void* data) { ++*static_cast<int*>(data); }
int OnPlugRemoved(void*, void* data) {
  --*static_cast<int*>(data);
  return 1;  // the socket stays for the next plug
}

template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

const Gtk* Load() {
  static const Gtk* gtk = []() -> const Gtk* {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return nullptr;
    void* g = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* d = dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    static Gtk a{};
    if (g == nullptr || d == nullptr) return nullptr;
    const bool ok = Bind(g, "gtk_init_check", a.initCheck) && Bind(g, "gtk_window_new", a.windowNew) &&
                    Bind(g, "gtk_window_move", a.windowMove) && Bind(g, "gtk_socket_new", a.socketNew) &&
                    Bind(g, "gtk_socket_get_id", a.socketGetId) &&
                    Bind(g, "gtk_socket_get_plug_window", a.socketGetPlugWindow) &&
                    Bind(g, "gtk_container_add", a.containerAdd) &&
                    Bind(g, "gtk_widget_set_size_request", a.setSizeRequest) &&
                    Bind(g, "gtk_widget_show_all", a.showAll) && Bind(g, "gtk_widget_destroy", a.destroy) &&
                    Bind(g, "gtk_widget_get_window", a.getWindow) && Bind(d, "gdk_window_get_origin", a.originOf) &&
                    Bind(g, "gtk_events_pending", a.eventsPending) && Bind(g, "gtk_main_iteration", a.mainIteration) &&
                    Bind(dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), "g_signal_connect_data",
                         a.signalConnectData);
    if (!ok || a.initCheck(nullptr, nullptr) == 0) return nullptr;
    return &a;
  }();
  return gtk;
}

}  // namespace

std::unique_ptr<XEmbedSocket> XEmbedSocket::Create(int width, int height) {
  const Gtk* g = Load();
  if (g == nullptr) return nullptr;
  std::unique_ptr<XEmbedSocket> s(new XEmbedSocket);
  s->m_window = g->windowNew(0);
  s->m_socket = g->socketNew();
  g->setSizeRequest(s->m_socket, width, height);
  g->signalConnectData(s->m_socket, "plug-added", reinterpret_cast<void (*)()>(&OnPlugAdded), &s->m_plugs, nullptr, 0);
  g->signalConnectData(s->m_socket, "plug-removed", reinterpret_cast<void (*)()>(&OnPlugRemoved), &s->m_plugs, nullptr,
                       0);
  g->containerAdd(s->m_window, s->m_socket);
  g->windowMove(s->m_window, 40, 40);
  g->showAll(s->m_window);
  s->Pump(200);
  return s;
}

XEmbedSocket::~XEmbedSocket() {
  if (const Gtk* g = Load()) {
    g->destroy(m_window);
    while (g->eventsPending() != 0) g->mainIteration();
  }
}

void* XEmbedSocket::WindowId() const {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(Load()->socketGetId(m_socket)));
}

void XEmbedSocket::Pump(int milliseconds) {
  const Gtk* g = Load();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    while (g->eventsPending() != 0) g->mainIteration();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void XEmbedSocket::ScreenOrigin(int& x, int& y) const {
  x = y = 0;
  if (void* w = Load()->getWindow(m_socket)) Load()->originOf(w, &x, &y);
}

bool XEmbedSocket::HasPlug() const { return m_plugs > 0; }

}  // namespace nphost
