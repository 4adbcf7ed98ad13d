#include "tests/host/box_presser.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace nphost {
namespace {

struct Search {
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring(cls) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  reinterpret_cast<Search*>(param)->found = window;
  return FALSE;
}

}  // namespace

struct BoxPresser::Watcher {
  std::atomic<bool> stop{false};
  std::atomic<int> pressed{0};
  std::thread thread;
};

BoxPresser::BoxPresser() : m_watcher(std::make_unique<Watcher>()) {
  const DWORD boxThread = GetCurrentThreadId();
  Watcher& w = *m_watcher;
  w.thread = std::thread([&w, boxThread] {
    HWND last = nullptr;
    while (!w.stop) {
      Search s;
      EnumThreadWindows(boxThread, FindBox, reinterpret_cast<LPARAM>(&s));
      if (s.found != nullptr) {
        // One count per box, however often it is seen before it closes.
        if (s.found != last) ++w.pressed;
        last = s.found;
        PostMessageW(s.found, WM_COMMAND, IDOK, 0);
      }
      Sleep(5);
    }
  });
}

BoxPresser::~BoxPresser() {
  m_watcher->stop = true;
  m_watcher->thread.join();
}

int BoxPresser::Pressed() const { return m_watcher->pressed; }

}  // namespace nphost

#else

namespace nphost {

struct BoxPresser::Watcher {};

BoxPresser::BoxPresser() = default;
BoxPresser::~BoxPresser() = default;
int BoxPresser::Pressed() const { return 0; }

}  // namespace nphost

#endif
