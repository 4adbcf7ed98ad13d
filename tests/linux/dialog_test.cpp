// The confirmation dialog on GTK 3 under Xvfb: template 1000 converted from
// dialog units with the dialog font's base units, the layout read back from
// the widgets and compared with what the template and the layout rules give,
// and the whole dialog with a transaction's content, confirmed by a
// synthetic pointer click (xdotool), cancelled and timed out, with
// screenshots.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "ui/dialog.h"
#include "status/status.h"
#include "tests/linux/gtk_driver.h"
#include "tests/linux/x11_shot.h"
#include "tests/support/click_polling.h"
#include "tests/support/dialog_cases.h"
#include "ui/controls.h"
#include "ui/dialog_template.h"
#include "ui/look.h"
#include "ui/try_firm.h"

namespace {

using namespace gtkdriver;

// The base units the dialog used, from the heading, which never moves:
// its width is 308 units, its height 15.
void BaseUnitsFrom(const ui::ScreenRect& heading, int& bx, int& by) {
  for (bx = 1; bx < 60 && ui::DialogUnitsToPixelsX(308, bx) != heading.right - heading.left; ++bx) {
  }
  for (by = 1; by < 60 && ui::DialogUnitsToPixelsY(15, by) != heading.bottom - heading.top; ++by) {
  }
}

class LayoutClient final : public ui::DialogClient {
 public:
  explicit LayoutClient(ui::DialogLayout layout) : m_layout(layout) {}
  bool OnInitDialog(ui::DialogWindow& w) override {
    m_window = &w;
    w.DecorateControls();
    w.ApplyLayout(m_layout);
    w.StartTimer(1, 300);
    return true;
  }
  void OnTimer(std::uint32_t) override {
    for (const ui::DialogControl& c : ui::ConfirmTemplateControls()) {
      ui::ScreenRect r;
      if (m_window->ControlScreenRect(c.id, r)) rects[c.id] = r;
    }
    FindWindow("Lumo 網路ATM", geometry, 5);
    m_window->EndDialog(1);
  }
  void OnOK() override {}
  void OnCancel() override { m_window->EndDialog(2); }

  std::map<int, ui::ScreenRect> rects;  // visible controls only
  Geometry geometry;

 private:
  ui::DialogLayout m_layout;
  ui::DialogWindow* m_window = nullptr;
};

TEST(GtkDialog, LayoutReadBackFromTheWidgetsMatchesTheTemplate) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  for (const dialogtest::LayoutCase& c : dialogtest::kLayoutCases) {
    SCOPED_TRACE(c.name);
    ui::DialogLayout layout;
    layout.tagCount = c.tags;
    layout.extraLines = c.extra;
    for (int e : c.extra) layout.totalExtraLines += e;
    LayoutClient client(layout);
    ASSERT_EQ(ui::RunModalDialog(client), 1);
    ASSERT_TRUE(client.rects.count(ui::kIdHeading));
    const ui::ScreenRect heading = client.rects.at(ui::kIdHeading);
    int bx = 0;
    int by = 0;
    BaseUnitsFrom(heading, bx, by);
    const auto px = [&](int u) { return ui::DialogUnitsToPixelsX(u, bx); };
    const auto py = [&](int u) { return ui::DialogUnitsToPixelsY(u, by); };
    // The client area's origin on screen: the heading sits at (7, 7) units.
    const int ox = heading.left - px(7);
    const int oy = heading.top - py(7);
    const int pitch = py(43) - py(28);
    const int lower = c.lowerPitches * pitch + 16 * c.lowerLines;
    for (const ui::DialogControl& control : ui::ConfirmTemplateControls()) {
      SCOPED_TRACE(control.id);
      ui::ScreenRect want{ox + px(control.rect.x), oy + py(control.rect.y), 0, 0};
      want.right = want.left + px(control.rect.cx);
      want.bottom = want.top + py(control.rect.cy);
      const bool row = control.id >= 1003 && control.id <= 1012;
      const int rowNumber = row ? (control.id - 1003) / 2 + 1 : 0;
      if (row) {
        if (c.extra[0] > 0) {
          want.bottom += 16;
          if (rowNumber > 1) want.top += 16;
        }
        EXPECT_EQ(client.rects.count(control.id) == 1, rowNumber <= c.shownRows) << "shown";
        if (rowNumber > c.shownRows) continue;
      } else if (control.id != ui::kIdHeading && control.id != ui::kIdCountdown) {
        want.top += lower;
        want.bottom += lower;
      }
      if (control.id == ui::kIdPicture) {
        want.right = want.left + 538;
        want.bottom = want.top + 160;
      }
      ASSERT_TRUE(client.rects.count(control.id));
      const ui::ScreenRect& got = client.rects.at(control.id);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
    EXPECT_EQ(client.geometry.width, px(323));
    EXPECT_EQ(client.geometry.height, py(302) + lower);
  }
}

TEST(GtkDialog, ATransactionIsConfirmedByAClickAfterTheCardCameBack) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  dialogtest::ScriptedCard card(true);
  ui::CTryFirm dialog(card);
  dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
  shot::Image early;
  shot::Image late;
  Geometry g;
  std::string saved;
  std::thread user([&] {
    if (!FindWindow("Lumo 網路ATM", g)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shot::GrabScreen(g.x, g.y, g.width, g.height, early);
    // Pulled out after a second, back a second later: then the button's
    // caption turns white.
    const Place p = PlaceFor(g);
    const ui::ScreenRect ok = p.Of(ui::kCtlConfirm);
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      shot::GrabScreen(g.x, g.y, g.width, g.height, late);
      if (late.Count(ui::CButtonEx::kDisabledText, ok.left, ok.top, ok.right, ok.bottom) == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // and the countdown has moved on
    shot::GrabScreen(g.x, g.y, g.width, g.height, late);
    saved = shot::Save(late, "dialog-gtk");
    Shell("xdotool mousemove " + std::to_string(g.x + (ok.left + ok.right) / 2) + " " +
          std::to_string(g.y + (ok.top + ok.bottom) / 2) + " click 1");
  });
  const int result = dialog.DoModal();
  user.join();
  EXPECT_EQ(result, ui::kIdOk);
  ASSERT_FALSE(saved.empty());
  std::printf("screenshot: %s\n", saved.c_str());

  const Place p = PlaceFor(g);
  std::printf("window %dx%d at %d,%d; base units %d, %d\n", g.width, g.height, g.x, g.y, p.bx, p.by);
  const auto inside = [&](const shot::Image& image, int id, int dx, int dy) {
    const ui::ScreenRect r = p.Of(id);
    return image.At(r.left + dx, r.top + dy);
  };
  EXPECT_EQ(inside(late, ui::kIdHeading, 2, 2), (ui::Rgb{255, 255, 204}));
  EXPECT_EQ(inside(late, ui::kIdPanel, 2, p.Y(72) - 3), ui::kPanelColour);
  EXPECT_EQ(inside(late, ui::kIdCountdown, 1, 1), (ui::Rgb{255, 255, 204}));
  EXPECT_EQ(inside(late, ui::kCtlConfirm, 4, 4), ui::kButtonFace);
  EXPECT_EQ(inside(late, ui::kCtlCancel, 4, 4), ui::kButtonFace);
  const ui::ScreenRect countdown = p.Of(ui::kIdCountdown);
  EXPECT_GT(late.Count({255, 0, 0}, countdown.left, countdown.top, countdown.right, countdown.bottom), 0)
      << "the countdown is written in red";
  // The confirm button's caption: disabled colours first, white once the
  // card came back.
  const ui::ScreenRect ok = p.Of(ui::kCtlConfirm);
  EXPECT_GT(early.Count(ui::CButtonEx::kDisabledText, ok.left, ok.top, ok.right, ok.bottom), 0);
  EXPECT_EQ(late.Count(ui::CButtonEx::kDisabledText, ok.left, ok.top, ok.right, ok.bottom), 0);
  EXPECT_GT(late.Count({255, 255, 255}, ok.left + 3, ok.top + 3, ok.right - 3, ok.bottom - 3), 0);
}

TEST(GtkDialog, CancelAndTimeOutEndTheDialogWithCancel) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  {
    dialogtest::ScriptedCard card(false);
    ui::CTryFirm dialog(card);
    dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
    std::thread user([&] {
      Geometry g;
      if (!FindWindow("Lumo 網路ATM", g)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const ui::ScreenRect cancel = PlaceFor(g).Of(ui::kCtlCancel);
      Shell("xdotool mousemove " + std::to_string(g.x + (cancel.left + cancel.right) / 2) + " " +
            std::to_string(g.y + (cancel.top + cancel.bottom) / 2) + " click 1");
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    user.join();
  }
  {
    // Never pulled out: the time-out box over the dialog, then cancel.
    dialogtest::ScriptedCard card(false);
    ui::CTryFirm dialog(card);
    dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
    std::string title;
    std::thread user([&] {
      const std::string id = Shell("timeout 60 xdotool search --sync --onlyvisible --name 'Lumo_網路ATM' | head -1");
      if (id.empty()) return;
      title = Shell("xdotool getwindowname " + id);
      Shell("xdotool windowfocus --sync " + id + " key Return");
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    user.join();
    EXPECT_EQ(title, "Lumo_網路ATM");
  }
}

// The customer's hand on the X server: xdotool moves the pointer and holds
// the left button down over the confirm button.
class XdotoolHands final : public clicktest::Hands {
 public:
  bool FindDialog() override { return FindWindow("Lumo 網路ATM", m_g); }
  void PressOverConfirm() override {
    const ui::ScreenRect r = PlaceFor(m_g).Of(ui::kCtlConfirm);
    Shell("xdotool mousemove " + std::to_string(m_g.x + (r.left + r.right) / 2) + " " +
          std::to_string(m_g.y + (r.top + r.bottom) / 2) + " mousedown 1");
  }
  void Release() override { Shell("xdotool mouseup 1"); }
  void Cancel() override { Click(m_g, ui::kCtlCancel); }

 private:
  Geometry m_g;
};

TEST(GtkDialog, ClickPollingActsOnAPressHeldOverTheConfirmButton) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  XdotoolHands hands;
  clicktest::CheckHeldPress(hands, markup.c_str(), dialogtest::kTransferRecord);
}

}  // namespace
