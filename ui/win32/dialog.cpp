// The confirmation dialog on Win32: template 1000 from the module's
// resources as a real modal dialog on the calling thread. The statics paint
// themselves as colour text controls, the buttons are owner-drawn, control
// 1029 shows the illustration from its canvas; the rules come from ui/.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/look.h"
#include "ui/picture_ex.h"

namespace ui {
namespace {

constexpr const wchar_t kControlProp[] = L"LumoControl";

std::wstring Wide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

COLORREF Ref(ui::Rgb c) { return RGB(c.r, c.g, c.b); }
ui::Rgb FromRef(COLORREF c) {
  return {static_cast<std::uint8_t>(GetRValue(c)), static_cast<std::uint8_t>(GetGValue(c)),
          static_cast<std::uint8_t>(GetBValue(c))};
}
ui::Rgb SysColour(int index) { return FromRef(GetSysColor(index)); }

ui::FontDesc DescOf(HFONT font) {
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  ui::FontDesc d;
  d.face = Utf8(lf.lfFaceName);
  d.height = lf.lfHeight;
  d.weight = lf.lfWeight;
  d.italic = lf.lfItalic != 0;
  d.charset = lf.lfCharSet;
  return d;
}

HFONT MakeFont(const ui::FontDesc& d) {
  LOGFONTW lf{};
  lf.lfHeight = d.height;
  lf.lfWeight = d.weight;
  lf.lfItalic = d.italic ? 1 : 0;
  lf.lfCharSet = static_cast<BYTE>(d.charset);
  const std::wstring face = Wide(d.face, CP_UTF8);
  lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

// A subclassed control: its record rides in a window property.
struct Control {
  HWND hwnd = nullptr;
  WNDPROC previous = nullptr;
  virtual ~Control() = default;
  virtual bool Handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* c = static_cast<Control*>(GetPropW(hwnd, kControlProp));
  if (c == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  if (c->Handle(msg, wParam, lParam, result)) return result;
  const WNDPROC previous = c->previous;
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(hwnd, kControlProp);
  }
  return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
}

void Subclass(Control& c, HWND hwnd) {
  c.hwnd = hwnd;
  SetPropW(hwnd, kControlProp, &c);
  c.previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
}

// A colour text control.
struct ColourStatic final : Control, ui::StaticWindow {
  ui::CXColorStatic state;
  HFONT font = nullptr;
  HBRUSH brush = nullptr;

  ~ColourStatic() override {
    if (font) DeleteObject(font);
    if (brush) DeleteObject(brush);
  }
  void Bind(HWND h) {
    Subclass(*this, h);
    ui::FontDesc stock = DescOf(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    state.PreSubclassWindow(*this, stock);
    Rebuild();
  }
  // The GDI objects follow the control's state.
  void Rebuild() {
    if (font) DeleteObject(font);
    font = MakeFont(state.Font());
    if (brush) DeleteObject(brush);
    brush = CreateSolidBrush(Ref(state.BackgroundColour()));
  }
  bool WindowFont(ui::FontDesc& out) const override {
    const auto f = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (f == nullptr) return false;
    out = DescOf(f);
    return true;
  }
  int DisplayDpiY() const override {
    HDC dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) DeleteDC(dc);
    return dpi;
  }
  ui::Rgb SystemColour(int index) const override { return SysColour(index); }
  void RedrawNow() override {
    Rebuild();
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }

  bool Handle(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
    if (msg == WM_ERASEBKGND) {
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      result = 1;
      return true;
    }
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const int saved = SaveDC(dc);
    SetTextColor(dc, Ref(state.TextColour()));
    SetBkColor(dc, Ref(state.BackgroundColour()));
    SetBkMode(dc, OPAQUE);
    SelectObject(dc, brush);
    SelectObject(dc, font);
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    const ui::TextFormat f = ui::TextFormatFromStyle(static_cast<std::uint32_t>(GetWindowLongW(hwnd, GWL_STYLE)));
    UINT format = f.align == ui::TextFormat::Center ? DT_CENTER : f.align == ui::TextFormat::Right ? DT_RIGHT : DT_LEFT;
    format |= f.singleLineVCenter ? (DT_VCENTER | DT_SINGLELINE) : DT_WORDBREAK;
    RECT rc;
    GetClientRect(hwnd, &rc);
    DrawTextW(dc, text.c_str(), n, &rc, format);
    RestoreDC(dc, saved);
    EndPaint(hwnd, &ps);
    result = 0;
    return true;
  }
};

// An owner-drawn button.
struct ButtonControl final : Control {
  ui::CButtonEx state{SysColour(COLOR_BTNTEXT)};

  void Bind(HWND h) {
    Subclass(*this, h);
    SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) | BS_OWNERDRAW);
  }
  bool Handle(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }

  static RECT R(const ui::Box& b) { return {b.left, b.top, b.right, b.bottom}; }

  void Draw(const DRAWITEMSTRUCT& item) {
    HDC dc = GetDC(hwnd);  // its own client area, not the record's context
    if (dc == nullptr) return;
    RECT client;
    GetClientRect(hwnd, &client);
    const ui::CButtonEx::Drawing d =
        state.Plan({client.left, client.top, client.right, client.bottom}, (item.itemState & ODS_SELECTED) != 0,
                   (item.itemState & ODS_DISABLED) != 0, !IsWindowEnabled(hwnd), GetFocus() == hwnd,
                   SysColour(COLOR_BTNFACE));
    // The outer ring, and the focus rectangle on it.
    RECT r = R(d.ring);
    RECT inner = R(d.ring.Shrunk(1));
    int saved = SaveDC(dc);
    ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (d.focus) {
      const COLORREF old = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      DrawFocusRect(dc, &r);
      SetBkColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawFocusRect(dc, &r);
      SetBkColor(dc, old);
    }
    RestoreDC(dc, saved);
    // The push-button frame, on its ring only.
    r = R(d.frame);
    inner = R(d.frame.Shrunk(1));
    saved = SaveDC(dc);
    ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    DrawFrameControl(dc, &r, DFC_BUTTON,
                     DFCS_BUTTONPUSH | (d.pushed ? DFCS_PUSHED : 0u) | (d.inactive ? DFCS_INACTIVE : 0u));
    RestoreDC(dc, saved);
    // The face, then the caption.
    r = R(d.face);
    HBRUSH face = CreateSolidBrush(Ref(d.faceColour));
    FillRect(dc, &r, face);
    DeleteObject(face);
    const int n = GetWindowTextLengthW(hwnd);
    if (n > 0) {
      std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
      GetWindowTextW(hwnd, text.data(), n + 1);
      RECT t = R(d.text);
      const COLORREF oldText = SetTextColor(dc, Ref(d.textColour));
      const int oldMode = SetBkMode(dc, TRANSPARENT);
      HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
      DrawTextW(dc, text.c_str(), n, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
      SelectObject(dc, oldFont);
      SetBkMode(dc, oldMode);
      SetTextColor(dc, oldText);
    }
    ReleaseDC(hwnd, dc);
  }
};

// The picture control and its window.
struct PictureControl final : Control, ui::PictureWindow {
  ui::CPictureEx picture;

  void Bind(HWND h) {
    Subclass(*this, h);
    picture.Attach(this);
  }
  void Resize(int width, int height) override {
    SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Invalidate() override { InvalidateRect(hwnd, nullptr, FALSE); }
  ui::Rgb SystemColour(int index) const override { return SysColour(index); }

  bool Handle(UINT msg, WPARAM, LPARAM, LRESULT& result) override {
    if (msg == WM_DESTROY) {
      picture.OnDestroy();
      return false;
    }
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    picture.Paint([&](const ui::Canvas& c) {
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = c.Width();
      bi.bmiHeader.biHeight = -c.Height();
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(c.Width()), static_cast<DWORD>(c.Height()), 0, 0, 0,
                        static_cast<UINT>(c.Height()), c.Pixels().data(), &bi, DIB_RGB_COLORS);
    });
    EndPaint(hwnd, &ps);
    result = 0;
    return true;
  }
};

class Win32Dialog final : public DialogWindow {
 public:
  explicit Win32Dialog(DialogClient& client) : m_client(client) {}

  DialogClient& Client() { return m_client; }

  void Init(HWND hwnd) {
    m_hwnd = hwnd;
    for (int id = ui::kIdHeading; id <= ui::kIdPanel; ++id) {
      if (HWND h = GetDlgItem(hwnd, id)) {
        auto s = std::make_unique<ColourStatic>();
        s->Bind(h);
        m_statics[id] = std::move(s);
      }
    }
    for (int id : {ui::kCtlConfirm, ui::kCtlCancel}) {
      if (HWND h = GetDlgItem(hwnd, id)) {
        auto b = std::make_unique<ButtonControl>();
        b->Bind(h);
        m_buttons[id] = std::move(b);
      }
    }
    if (HWND h = GetDlgItem(hwnd, ui::kIdPicture)) m_picture.Bind(h);
  }

  bool DrawItem(const DRAWITEMSTRUCT& item) {
    const auto it = m_buttons.find(static_cast<int>(item.CtlID));
    if (it == m_buttons.end()) return false;
    it->second->Draw(item);
    return true;
  }

  void SetCaption(std::string_view text) override { SetWindowTextW(m_hwnd, Wide(text, 950).c_str()); }
  void SetControlText(int id, std::string_view text) override {
    SetDlgItemTextW(m_hwnd, id, Wide(text, 950).c_str());
    if (id == dlg::kCountdown) {
      // Its colours again, as each countdown step sets them.
      if (auto* s = Static(id)) {
        s->state.SetBackgroundColor(s->state.BackgroundColour(), true);
        s->state.SetTextColor(s->state.TextColour(), true);
      }
    }
  }
  void EnableControl(int id, bool enabled) override { EnableWindow(GetDlgItem(m_hwnd, id), enabled ? TRUE : FALSE); }
  void ShowControl(int id, bool shown) override { ShowWindow(GetDlgItem(m_hwnd, id), shown ? SW_SHOW : SW_HIDE); }
  void StartTimer(std::uint32_t id, std::uint32_t periodMs) override { SetTimer(m_hwnd, id, periodMs, nullptr); }
  void StopTimer(std::uint32_t id) override { KillTimer(m_hwnd, id); }
  int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t flags) override {
    return MessageBoxW(m_hwnd, Wide(text, 950).c_str(), Wide(caption, 950).c_str(), flags);
  }
  void EndDialog(int result) override { ::EndDialog(m_hwnd, result); }
  bool LeftButtonPressed() override { return GetAsyncKeyState(VK_LBUTTON) != 0; }
  ScreenPoint CursorPosition() override {
    POINT p{};
    GetCursorPos(&p);
    return {p.x, p.y};
  }
  bool ControlScreenRect(int id, ScreenRect& rect) override {
    HWND h = GetDlgItem(m_hwnd, id);
    RECT r;
    if (h == nullptr || !GetWindowRect(h, &r)) return false;
    rect = {r.left, r.top, r.right, r.bottom};
    return true;
  }

  void DecorateControls() override {
    for (auto& [id, s] : m_statics) {
      if (const ui::Decoration* d = ui::FindDecoration(id)) ui::Decorate(s->state, *d, SysColour(COLOR_BTNTEXT));
    }
    for (auto& [id, b] : m_buttons) {
      b->state.SetTextColor(ui::kButtonText);
      b->state.SetFaceColor(ui::kButtonFace);
      InvalidateRect(b->hwnd, nullptr, FALSE);
    }
    if (m_picture.hwnd && m_picture.picture.LoadFromResource(ui::kIllustrationResource, "GIF"))
      m_picture.picture.Draw();
  }

  void ApplyLayout(const DialogLayout& layout) override {
    ui::LayoutBoxes captured;
    for (int id : ui::CapturedIds()) {
      HWND h = id == ui::kDialogBox ? m_hwnd : GetDlgItem(m_hwnd, id);
      RECT r;
      if (h != nullptr && GetWindowRect(h, &r)) captured[id] = {r.left, r.top, r.right, r.bottom};
    }
    const ui::LayoutPlan plan = ui::ComputeLayout(captured, layout);
    for (int id : plan.hidden) ShowWindow(GetDlgItem(m_hwnd, id), SW_HIDE);
    for (int id : ui::PlacedIds()) {
      HWND h = GetDlgItem(m_hwnd, id);
      const auto it = plan.boxes.find(id);
      if (h == nullptr || it == plan.boxes.end()) continue;
      POINT p[2] = {{it->second.left, it->second.top}, {it->second.right, it->second.bottom}};
      MapWindowPoints(nullptr, m_hwnd, p, 2);
      SetWindowPos(h, nullptr, p[0].x, p[0].y, p[1].x - p[0].x, p[1].y - p[0].y, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const ScreenRect& d = plan.boxes.at(ui::kDialogBox);
    SetWindowPos(m_hwnd, nullptr, 0, 0, d.right - d.left, d.bottom - d.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

 private:
  ColourStatic* Static(int id) {
    const auto it = m_statics.find(id);
    return it == m_statics.end() ? nullptr : it->second.get();
  }

  DialogClient& m_client;
  HWND m_hwnd = nullptr;
  std::map<int, std::unique_ptr<ColourStatic>> m_statics;
  std::map<int, std::unique_ptr<ButtonControl>> m_buttons;
  PictureControl m_picture;
};

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* d = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      d = reinterpret_cast<Win32Dialog*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      d->Init(hwnd);
      if (!d->Client().OnInitDialog(*d)) ::EndDialog(hwnd, -1);
      return TRUE;  // the system places the initial focus
    case WM_TIMER:
      if (d) d->Client().OnTimer(static_cast<std::uint32_t>(wParam));
      return TRUE;
    case WM_DRAWITEM:
      return d && d->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_PAINT: {
      // The dialog draws nothing itself: its controls paint themselves.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return TRUE;
    }
    case WM_COMMAND:
      if (d == nullptr) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        // The default-button key counts only while the button is enabled.
        if (IsWindowEnabled(GetDlgItem(hwnd, IDOK))) d->Client().OnOK();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        d->Client().OnCancel();
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&RunModalDialog), &module);
  return module;
}

}  // namespace

int RunModalDialog(DialogClient& client) {
  // No owner is given: as a framework does for a modal dialog without a
  // parent, the thread's active top-level window owns it.
  HWND owner = GetActiveWindow();
  if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);
  Win32Dialog dialog(client);
  const INT_PTR r = DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(ui::kTemplateConfirm), owner, &DialogProc,
                                    reinterpret_cast<LPARAM>(&dialog));
  return static_cast<int>(r);
}

}  // namespace ui
