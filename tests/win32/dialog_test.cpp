// The confirmation dialog as a real modal Win32 dialog under Wine: template
// 1000 from the resources, the layout read back from the windows and
// compared with what the template and the layout rules give, and the whole
// dialog with a transaction's content, confirmed, cancelled and timed out
// by a user playing on another thread, with a screenshot.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ui/dialog.h"
#include "status/status.h"
#include "tests/support/click_polling.h"
#include "tests/support/dialog_cases.h"
#include "tests/support/screenshot.h"
#include "ui/controls.h"
#include "ui/dialog_template.h"
#include "ui/look.h"
#include "ui/try_firm.h"

namespace {

std::string Cp950(const char* utf8) {
  wchar_t wide[2048];
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 2048);
  char out[4096];
  const int m = WideCharToMultiByte(950, 0, wide, n, out, sizeof out, nullptr, nullptr);
  return m > 0 ? std::string(out, static_cast<std::size_t>(m - 1)) : std::string();
}

BOOL CALLBACK FindConfirmDialog(HWND h, LPARAM p) {
  wchar_t cls[16];
  GetClassNameW(h, cls, 16);
  if (lstrcmpW(cls, L"#32770") != 0 || GetDlgItem(h, ui::kIdPanel) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  return FALSE;
}

HWND ThreadDialog(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, &FindConfirmDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The text of a message box: its static of id 0xFFFF.
BOOL CALLBACK ReadBoxText(HWND h, LPARAM p) {
  wchar_t text[128];
  GetWindowTextW(h, text, 128);
  if (GetDlgCtrlID(h) == 0xFFFF) *reinterpret_cast<std::wstring*>(p) = text;
  return TRUE;
}

// Lays the dialog out for one content and reads every control back.
class LayoutClient final : public ui::DialogClient {
 public:
  explicit LayoutClient(ui::DialogLayout layout) : m_layout(layout) {}

  bool OnInitDialog(ui::DialogWindow& window) override {
    m_window = &window;
    window.DecorateControls();
    window.ApplyLayout(m_layout);
    window.StartTimer(1, 10);
    return true;
  }
  void OnTimer(std::uint32_t) override {
    HWND dialog = ThreadDialog(GetCurrentThreadId());
    for (const ui::DialogControl& c : ui::ConfirmTemplateControls()) {
      HWND h = GetDlgItem(dialog, c.id);
      RECT r;
      GetWindowRect(h, &r);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      placed[c.id] = r;
      // The control's own style: the dialog itself may not be on screen
      // yet when the first tick comes (it shows once its queue is idle).
      visible[c.id] = (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
      // Position and size convert each on its own, as the dialog manager
      // converts them when it creates the control.
      RECT t{c.rect.x, c.rect.y, c.rect.cx, c.rect.cy};
      MapDialogRect(dialog, &t);
      fromTemplate[c.id] = {t.left, t.top, t.left + t.right, t.top + t.bottom};
    }
    GetWindowRect(dialog, &windowRect);
    RECT frame{0, 0, 323, 302};
    MapDialogRect(dialog, &frame);
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    templateHeight = frame.bottom - frame.top;
    m_window->EndDialog(1);
  }
  void OnOK() override {}
  void OnCancel() override { m_window->EndDialog(2); }

  std::map<int, RECT> placed;
  std::map<int, RECT> fromTemplate;
  std::map<int, bool> visible;
  RECT windowRect{};
  int templateHeight = 0;

 private:
  ui::DialogLayout m_layout;
  ui::DialogWindow* m_window = nullptr;
};

TEST(Win32Dialog, LayoutReadBackFromTheWindowsMatchesTheTemplate) {
  for (const dialogtest::LayoutCase& c : dialogtest::kLayoutCases) {
    SCOPED_TRACE(c.name);
    ui::DialogLayout layout;
    layout.tagCount = c.tags;
    layout.extraLines = c.extra;
    for (int e : c.extra) layout.totalExtraLines += e;
    LayoutClient client(layout);
    ASSERT_EQ(ui::RunModalDialog(client), 1);

    const auto& t = client.fromTemplate;
    const int pitch = t.at(1005).top - t.at(1003).top;
    const int lower = c.lowerPitches * pitch + 16 * c.lowerLines;
    for (const ui::DialogControl& control : ui::ConfirmTemplateControls()) {
      SCOPED_TRACE(control.id);
      RECT want = t.at(control.id);
      const bool row = control.id >= 1003 && control.id <= 1012;
      const int rowNumber = row ? (control.id - 1003) / 2 + 1 : 0;
      if (row) {
        // Row 1's extra line makes it taller and moves the later rows.
        if (c.extra[0] > 0) {
          want.bottom += 16;
          if (rowNumber > 1) want.top += 16;
        }
        EXPECT_EQ(client.visible.at(control.id), rowNumber <= c.shownRows);
      } else if (control.id != ui::kIdHeading && control.id != ui::kIdCountdown) {
        want.top += lower;
        want.bottom += lower;
      }
      if (control.id == ui::kIdPicture) {
        // The picture took the illustration's size.
        want.right = want.left + 538;
        want.bottom = want.top + 160;
      }
      const RECT& got = client.placed.at(control.id);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
    EXPECT_EQ(client.windowRect.bottom - client.windowRect.top, client.templateHeight + lower);
  }
}

shot::Image Capture(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  shot::Image image;
  image.width = r.right - r.left;
  image.height = r.bottom - r.top;
  HDC src = GetWindowDC(hwnd);
  HDC dc = CreateCompatibleDC(src);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = image.width;
  bi.bmiHeader.biHeight = -image.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BitBlt(dc, 0, 0, image.width, image.height, src, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* p = static_cast<const std::uint32_t*>(bits);
  image.pixels.assign(p, p + image.width * image.height);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(hwnd, src);
  return image;
}

// A point of a control, in the screenshot's coordinates.
POINT InShot(HWND dialog, int id, int dx, int dy) {
  RECT window;
  GetWindowRect(dialog, &window);
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  return {r.left - window.left + dx, r.top - window.top + dy};
}

template <typename F>
bool WaitFor(F condition, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (condition()) return true;
    Sleep(20);
  }
  return false;
}

// The dialog of that thread once it is shown; null when it did not come.
HWND WaitForShownDialog(DWORD thread) {
  HWND d = nullptr;
  return WaitFor([&] { return (d = ThreadDialog(thread)) != nullptr && IsWindowVisible(d); }, 20) ? d : nullptr;
}

// The cancel button's command, as a click on it sends.
void ClickCancel(HWND dialog) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

TEST(Win32Dialog, ATransactionIsConfirmedOnScreenAfterTheCardCameBack) {
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  dialogtest::ScriptedCard card(true);
  ui::CTryFirm dialog(card);
  dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> confirmEnabledAtStart{true};
  std::string saved;
  shot::Image image;
  std::map<const char*, POINT> at;
  std::thread user([&] {
    const HWND d = WaitForShownDialog(thread);
    if (d == nullptr) return;
    confirmEnabledAtStart = IsWindowEnabled(GetDlgItem(d, IDOK)) != 0;
    if (!WaitFor([&] { return IsWindowEnabled(GetDlgItem(d, IDOK)) != 0; }, 20)) return;
    Sleep(1200);  // the countdown has been drawn
    image = Capture(d);
    saved = shot::Save(image, "dialog-win32");
    at["heading"] = InShot(d, ui::kIdHeading, 2, 2);
    at["panel"] = InShot(d, ui::kIdPanel, 2, 68);
    at["countdown"] = InShot(d, ui::kIdCountdown, 1, 1);
    at["confirm"] = InShot(d, IDOK, 4, 4);
    at["cancel"] = InShot(d, IDCANCEL, 4, 4);
    at["countdownEnd"] = InShot(d, ui::kIdCountdown, 0, 0);
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
  });
  const int result = dialog.DoModal();
  user.join();
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_FALSE(confirmEnabledAtStart) << "confirmation waits for the card";
  ASSERT_FALSE(saved.empty());
  std::printf("screenshot: %s\n", saved.c_str());
  const auto colour = [&](const char* name) { return image.At(at[name].x, at[name].y); };
  EXPECT_EQ(colour("heading"), (ui::Rgb{255, 255, 204}));
  EXPECT_EQ(colour("panel"), ui::kPanelColour);
  EXPECT_EQ(colour("countdown"), (ui::Rgb{255, 255, 204}));
  EXPECT_EQ(colour("confirm"), ui::kButtonFace);
  EXPECT_EQ(colour("cancel"), ui::kButtonFace);
  const POINT c = at["countdownEnd"];
  EXPECT_GT(image.Count({255, 0, 0}, c.x, c.y, c.x + 90, c.y + 20), 0) << "the countdown is written in red";
}

TEST(Win32Dialog, CancelAndTimeOutEndTheDialogWithCancel) {
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  {
    dialogtest::ScriptedCard card(false);
    ui::CTryFirm dialog(card);
    dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
    const DWORD thread = GetCurrentThreadId();
    std::thread user([&] {
      HWND d = nullptr;
      if (!WaitFor([&] { return (d = ThreadDialog(thread)) != nullptr; }, 20)) return;
      ClickCancel(d);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    user.join();
  }
  {
    // Never pulled out: the time-out box owned by the dialog, then cancel.
    dialogtest::ScriptedCard card(false);
    ui::CTryFirm dialog(card);
    dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
    const DWORD thread = GetCurrentThreadId();
    std::wstring boxText;
    HWND boxOwner = nullptr;
    HWND dialogWindow = nullptr;
    std::thread user([&] {
      HWND box = nullptr;
      if (!WaitFor([&] { return (dialogWindow = ThreadDialog(thread)) != nullptr; }, 20)) return;
      if (!WaitFor([&] { return (box = FindWindowW(nullptr, L"Lumo_\x7DB2\x8DEF" L"ATM")) != nullptr; }, 60)) return;
      boxOwner = GetWindow(box, GW_OWNER);
      // The box fills its text while it initialises.
      WaitFor([&] {
        EnumChildWindows(box, &ReadBoxText, reinterpret_cast<LPARAM>(&boxText));
        return !boxText.empty();
      }, 10);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    user.join();
    EXPECT_EQ(boxOwner, dialogWindow) << "the box is owned by the dialog";
    EXPECT_EQ(boxText, L"\x8D85\x904E\x5141\x8A31\x4EA4\x6613\x6642\x9593,\x53D6\x6D88\x4EA4\x6613");
  }
}

// The caption's strongest pixel: of a face's pixels, the one farthest from
// the face colour (Wine smooths text, so a caption's edge pixels are mixed
// with the face).
ui::Rgb Strongest(const shot::Image& image, RECT face, ui::Rgb faceColour) {
  ui::Rgb best = faceColour;
  int bestDistance = 0;
  for (int y = face.top; y < face.bottom; ++y)
    for (int x = face.left; x < face.right; ++x) {
      const ui::Rgb p = image.At(x, y);
      const int d = std::abs(p.r - faceColour.r) + std::abs(p.g - faceColour.g) + std::abs(p.b - faceColour.b);
      if (d > bestDistance) {
        bestDistance = d;
        best = p;
      }
    }
  return best;
}

::testing::AssertionResult Near(ui::Rgb got, ui::Rgb want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << int{got.r} << "," << int{got.g} << "," << int{got.b} << ") is not within "
                                       << tolerance << " of (" << int{want.r} << "," << int{want.g} << ","
                                       << int{want.b} << ")";
}

int NearCount(const shot::Image& image, RECT r, ui::Rgb want, int tolerance) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += static_cast<bool>(Near(image.At(x, y), want, tolerance));
  return n;
}

// A button's face in the screenshot: inside its ring and frame.
RECT FaceInShot(HWND dialog, int id) {
  RECT window;
  GetWindowRect(dialog, &window);
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  OffsetRect(&r, -window.left, -window.top);
  InflateRect(&r, -3, -3);
  return r;
}

ui::Rgb FromColorref(COLORREF c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }

// While the card is awaited the confirm button is disabled: the system's
// button face and a caption in the disabled colour, no white in it; the
// cancel button beside it has its own face and a white caption.
TEST(Win32Dialog, TheDisabledConfirmButtonShowsTheSystemFaceAndNoWhiteCaption) {
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  dialogtest::ScriptedCard card(false);
  ui::CTryFirm dialog(card);
  dialog.SetContent(0, markup.c_str(), dialogtest::kTransferRecord);
  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> confirmEnabled{true};
  std::atomic<bool> cancelEnabled{false};
  shot::Image image;
  std::string saved;
  RECT confirm{};
  RECT cancel{};
  std::thread user([&] {
    const HWND d = WaitForShownDialog(thread);
    if (d == nullptr) return;
    Sleep(600);  // drawn, and a few polls made
    confirmEnabled = IsWindowEnabled(GetDlgItem(d, IDOK)) != 0;
    cancelEnabled = IsWindowEnabled(GetDlgItem(d, IDCANCEL)) != 0;
    image = Capture(d);
    saved = shot::Save(image, "dialog-win32-confirm-disabled");
    confirm = FaceInShot(d, IDOK);
    cancel = FaceInShot(d, IDCANCEL);
    ClickCancel(d);
  });
  EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
  user.join();
  ASSERT_FALSE(saved.empty());
  std::printf("screenshot: %s\n", saved.c_str());
  EXPECT_FALSE(confirmEnabled);
  EXPECT_TRUE(cancelEnabled);

  constexpr int kTolerance = 8;
  const ui::Rgb white{255, 255, 255};
  const ui::Rgb systemFace = FromColorref(GetSysColor(COLOR_BTNFACE));
  SCOPED_TRACE(::testing::Message() << "system button face (" << int{systemFace.r} << "," << int{systemFace.g}
                                    << "," << int{systemFace.b} << ")");
  ASSERT_GT(confirm.right, confirm.left);
  EXPECT_EQ(image.At(confirm.left + 1, confirm.top + 1), systemFace);
  const ui::Rgb confirmCaption = Strongest(image, confirm, systemFace);
  EXPECT_TRUE(Near(confirmCaption, ui::CButtonEx::kDisabledText, kTolerance));
  EXPECT_EQ(NearCount(image, confirm, white, kTolerance), 0) << "no white in the disabled caption";

  EXPECT_EQ(image.At(cancel.left + 1, cancel.top + 1), ui::kButtonFace);
  EXPECT_TRUE(Near(Strongest(image, cancel, ui::kButtonFace), white, kTolerance));
  EXPECT_EQ(NearCount(image, cancel, ui::CButtonEx::kDisabledText, kTolerance), 0);
}

// The customer's hand as Windows input: the cursor put over the confirm
// button and the left button pressed and held (SendInput, which the
// asynchronous key state reports); cancel as the button's command.
class SendInputHands final : public clicktest::Hands {
 public:
  explicit SendInputHands(DWORD dialogThread) : m_thread(dialogThread) {}
  bool FindDialog() override {
    m_dialog = WaitForShownDialog(m_thread);
    return m_dialog != nullptr;
  }
  void PressOverConfirm() override {
    RECT r;
    GetWindowRect(GetDlgItem(m_dialog, IDOK), &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Mouse(MOUSEEVENTF_LEFTDOWN);
  }
  void Release() override { Mouse(MOUSEEVENTF_LEFTUP); }
  void Cancel() override {
    ClickCancel(m_dialog);
  }

 private:
  static void Mouse(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
  }
  DWORD m_thread;
  HWND m_dialog = nullptr;
};

TEST(Win32Dialog, ClickPollingActsOnAPressHeldOverTheConfirmButton) {
  const std::string markup = Cp950(dialogtest::kTransferMarkup);
  SendInputHands hands(GetCurrentThreadId());
  clicktest::CheckHeldPress(hands, markup.c_str(), dialogtest::kTransferRecord);
}

}  // namespace
