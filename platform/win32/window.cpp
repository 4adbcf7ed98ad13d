// The plug-in's child window: its procedure is replaced by one that frames
// the window and draws the client's text; the client rides in the user data.
#include <windows.h>

#include "platform/platform.h"

namespace plat {
namespace {

WindowClient* ClientOf(HWND hwnd) {
  return reinterpret_cast<WindowClient*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (WindowClient* client = ClientOf(hwnd)) {
    DrawTextA(dc, client->WindowText(), -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK PluginWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) Paint(hwnd);
  // The replaced procedure is never called: the element is ours alone.
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

WindowProcedure AttachWindow(NativeWindow window, WindowClient* client) {
  HWND hwnd = static_cast<HWND>(window);
  if (!IsWindow(hwnd)) return nullptr;
  const LONG_PTR previous =
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PluginWindowProc));
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(client));
  return reinterpret_cast<WindowProcedure>(previous);
}

void DetachWindow(NativeWindow window, WindowProcedure saved) {
  HWND hwnd = static_cast<HWND>(window);
  // Nothing was replaced when the attach found no window.
  if (saved == nullptr || !IsWindow(hwnd)) return;
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
  // The client is about to be freed: a late message must not find it.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
}

bool WindowIsXEmbedSocket() { return false; }

}  // namespace plat
