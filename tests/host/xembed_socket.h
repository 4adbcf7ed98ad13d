// The browser's side of the element's window on X11: a top-level window
// with an XEmbed socket, whose id the host hands to the plug-in as the
// NPWindow's window, as the Firefox family does. GTK 3 loaded at run time.
#pragma once
#include <memory>

namespace nphost {

class XEmbedSocket {
 public:
  // Null without a display or without GTK.
  static std::unique_ptr<XEmbedSocket> Create(int width, int height);
  ~XEmbedSocket();

  // The socket's X window id, as NPWindow.window carries it.
  void* WindowId() const;
  // Runs the host's event loop for a while: the plug-in draws meanwhile.
  void Pump(int milliseconds);
  // The socket's place on the screen.
  void ScreenOrigin(int& x, int& y) const;
  bool HasPlug() const;

 private:
  XEmbedSocket() = default;
  void* m_window = nullptr;
  void* m_socket = nullptr;
  int m_plugs = 0;  // plugs added less plugs removed
};

}  // namespace nphost
