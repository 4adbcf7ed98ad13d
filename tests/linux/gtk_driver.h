// Driving the GTK dialog from outside, as a user would: finding its window
// on the X server, the controls' places from the template, and clicks by
// xdotool.
#pragma once
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ui/dialog.h"
#include "ui/dialog_template.h"

namespace gtkdriver {

inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string Cp950(const std::string& utf8) {
  iconv_t cd = iconv_open("CP950", "UTF-8");
  std::string in = utf8;
  std::string out(in.size() * 2 + 1, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size();
  std::size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// The window's place and size as the X server has them.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Asked again until the time is up: xdotool gives up on the whole search
// with an X error (BadWindow) when any window goes away while it walks the
// tree, as a browser's windows do on a busy display.
inline bool FindWindow(const std::string& name, Geometry& g, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string id = Shell("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -1");
    if (!id.empty()) {
      const std::string shell = Shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
      g = Geometry{};
      std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
      if (g.width > 0) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A control's rectangle in a screenshot of the dialog, from the template and
// the base units that the dialog's width gives; 11 tags move the lower
// block up by two row pitches.
struct Place {
  int bx = 0, by = 0;
  int X(int u) const { return ui::DialogUnitsToPixelsX(u, bx); }
  int Y(int u) const { return ui::DialogUnitsToPixelsY(u, by); }
  ui::ScreenRect Of(int id) const {
    const ui::DialogControl* c = ui::FindTemplateControl(id);
    const bool lower = id == ui::kCtlConfirm || id == ui::kCtlCancel || (id > 1012 && id != ui::kIdCountdown);
    const int shift = lower ? -2 * (Y(43) - Y(28)) : 0;
    const int left = X(c->rect.x);
    const int top = Y(c->rect.y) + shift;
    return {left, top, left + X(c->rect.cx), top + Y(c->rect.cy)};
  }
};

inline Place PlaceFor(const Geometry& g) {
  Place p;
  for (p.bx = 1; p.bx < 60 && p.X(323) != g.width; ++p.bx) {
  }
  for (p.by = 1; p.by < 60 && p.Y(302) - 2 * (p.Y(43) - p.Y(28)) != g.height; ++p.by) {
  }
  return p;
}

// A left click at the middle of a control of the dialog in window g.
inline void Click(const Geometry& g, int id) {
  const ui::ScreenRect r = PlaceFor(g).Of(id);
  Shell("xdotool mousemove " + std::to_string(g.x + (r.left + r.right) / 2) + " " +
        std::to_string(g.y + (r.top + r.bottom) / 2) + " click 1");
}

// The time-out box over the dialog, answered with Return; its title, or
// empty when none came within the time.
inline std::string AnswerTimeOutBox(int seconds = 60) {
  const std::string id = Shell("timeout " + std::to_string(seconds) +
                               " xdotool search --sync --onlyvisible --name 'Lumo_網路ATM' | head -1");
  if (id.empty()) return {};
  const std::string title = Shell("xdotool getwindowname " + id);
  Shell("xdotool windowfocus --sync " + id + " key Return");
  return title;
}

}  // namespace gtkdriver
