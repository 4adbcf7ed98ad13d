// The confirmation dialog on GTK 3: template 1000 as a modal window whose
// controls sit at the template's places, converted from dialog units with
// the dialog font's base units as Windows converts them. The texts and the
// buttons are painted with cairo by the rules of ui/, the illustration from
// its canvas. The modal loop runs on the calling thread.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gtk_api.h"
#include "ui/dialog.h"
#include "ui/controls.h"
#include "ui/dialog_template.h"
#include "ui/look.h"
#include "ui/picture_ex.h"

namespace ui {
namespace {

namespace gtk = plat::gtk;
using gtk::Api;
using gtk::Cp950ToUtf8;

// The classic Windows system colours, which the template's colours assume.
ui::Rgb SystemColour(int index) {
  switch (index) {
    case ui::kColorBtnText: return {0, 0, 0};
    case ui::kColorBtnFace:
    case ui::kColorMenu:
    default: return {240, 240, 240};
  }
}

// The faces the template names, with what this system has in their place
// (the system's own matching has no rule for the Ming face's name).
std::string Families(const std::string& face) {
  if (face == "新細明體" || face == "PMingLiU" || face.empty()) return face + ",AR PL UMing TW,serif";
  if (face == "Verdana") return "Verdana,DejaVu Sans,sans-serif";
  if (face == "Arial") return "Arial,Liberation Sans,sans-serif";
  return face + ",sans-serif";
}

// The dialog font: the template's face at its size on a 96-dpi display.
constexpr int kDpi = 96;
ui::FontDesc TemplateFont() {
  const ui::DialogFrame& f = ui::ConfirmTemplateFrame();
  ui::FontDesc d;
  d.face = f.face;
  d.height = ui::PointsToHeight(f.points, kDpi);
  d.weight = f.weight == 0 ? 400 : f.weight;
  d.charset = f.charset;
  return d;
}

void* MakeFont(const Api& g, const ui::FontDesc& d) {
  void* font = g.pangoFontDescriptionNew();
  g.pangoFontDescriptionSetFamily(font, Families(d.face).c_str());
  g.pangoFontDescriptionSetAbsoluteSize(font, static_cast<double>(std::abs(d.height) * gtk::kPangoScale));
  g.pangoFontDescriptionSetWeight(font, d.weight == 0 ? 400 : d.weight);
  if (d.italic) g.pangoFontDescriptionSetStyle(font, 2);
  return font;
}

void SetColour(const Api& g, void* cr, ui::Rgb c) { g.cairoSetSourceRgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
void FillBox(const Api& g, void* cr, const ui::Box& b, ui::Rgb c) {
  SetColour(g, cr, c);
  g.cairoRectangle(cr, b.left, b.top, b.Width(), b.Height());
  g.cairoFill(cr);
}

// Windows' base units of a dialog font: the average width of the 52 Latin
// letters, rounded, and the font's cell height.
struct BaseUnits {
  int x = 6;
  int y = 13;
};

BaseUnits MeasureBaseUnits(const Api& g, void* cr) {
  BaseUnits b;
  void* layout = g.pangoCairoCreateLayout(cr);
  void* font = MakeFont(g, TemplateFont());
  g.pangoLayoutSetFontDescription(layout, font);
  g.pangoLayoutSetText(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int w = 0;
  int h = 0;
  g.pangoLayoutGetPixelSize(layout, &w, &h);
  if (w > 0 && h > 0) {
    b.x = (w / 26 + 1) / 2;
    b.y = h;
  }
  g.pangoFontDescriptionFree(font);
  g.objectUnref(layout);
  return b;
}

class GtkDialog;

// One control of the template as a widget of the fixed container.
struct Control {
  GtkDialog* dialog = nullptr;
  const ui::DialogControl* data = nullptr;
  void* widget = nullptr;
  std::string text;  // UTF-8
  ui::Box box;       // in the dialog's client area
};

struct StaticControl final : Control, ui::StaticWindow {
  ui::CXColorStatic state;
  bool WindowFont(ui::FontDesc& out) const override {
    out = TemplateFont();
    return true;
  }
  int DisplayDpiY() const override { return kDpi; }
  ui::Rgb SystemColour(int index) const override { return ui::SystemColour(index); }
  void RedrawNow() override;
};

struct ButtonControl final : Control {
  ui::CButtonEx state{SystemColour(ui::kColorBtnText)};
};

struct PictureControl final : Control, ui::PictureWindow {
  ui::CPictureEx picture;
  std::atomic<bool> dirty{false};
  void Resize(int width, int height) override;
  void Invalidate() override { dirty = true; }  // any thread: the dialog's poll timer repaints
  ui::Rgb SystemColour(int index) const override { return ui::SystemColour(index); }
};

class GtkDialog final : public DialogWindow {
 public:
  GtkDialog(const Api& g, DialogClient& client) : m_g(g), m_client(client) {}
  ~GtkDialog() {
    for (auto& [id, source] : m_timers) m_g.sourceRemove(source);
    if (m_repaint) m_g.sourceRemove(m_repaint);
    m_picture.picture.Unload();
    if (m_window) m_g.widgetDestroy(m_window);
    while (m_g.eventsPending() != 0) m_g.mainIteration();
    if (m_loop) m_g.mainLoopUnref(m_loop);
  }

  int Run();

  // DialogWindow.
  void SetCaption(std::string_view text) override { m_g.windowSetTitle(m_window, Cp950ToUtf8(text).c_str()); }
  void SetControlText(int id, std::string_view text) override {
    Control* c = Find(id);
    if (c == nullptr) return;
    c->text = Cp950ToUtf8(text);
    if (auto* s = Static(id); s && id == dlg::kCountdown) {
      s->state.SetBackgroundColor(s->state.BackgroundColour(), true);
      s->state.SetTextColor(s->state.TextColour(), true);
    }
    m_g.widgetQueueDraw(c->widget);
  }
  void EnableControl(int id, bool enabled) override {
    if (Control* c = Find(id)) m_g.widgetSetSensitive(c->widget, enabled ? 1 : 0);
  }
  void ShowControl(int id, bool shown) override {
    if (Control* c = Find(id)) shown ? m_g.widgetShow(c->widget) : m_g.widgetHide(c->widget);
  }
  void StartTimer(std::uint32_t id, std::uint32_t periodMs) override {
    StopTimer(id);
    auto* entry = new TimerEntry{this, id};
    m_timerEntries[id].reset(entry);
    m_timers[id] = m_g.timeoutAdd(periodMs, &OnTimeout, entry);
  }
  void StopTimer(std::uint32_t id) override {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    m_g.sourceRemove(it->second);
    m_timers.erase(it);
  }
  int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t flags) override {
    const int type = (flags & 0x30u) == 0x30u ? gtk::kMessageWarning : gtk::kMessageInfo;
    void* box = m_g.messageDialogNew(m_window, gtk::kDialogModal | gtk::kDestroyWithParent, type, gtk::kButtonsOk,
                                     "%s", Cp950ToUtf8(text).c_str());
    if (box == nullptr) return 1;
    m_g.windowSetTitle(box, Cp950ToUtf8(caption).c_str());
    m_g.windowSetKeepAbove(box, 1);
    m_g.dialogRun(box);
    m_g.widgetDestroy(box);
    return 1;  // the only button is OK; closing the box counts as OK too
  }
  void EndDialog(int result) override {
    m_result = result;
    m_ended = true;
    if (m_loop) m_g.mainLoopQuit(m_loop);
  }
  bool LeftButtonPressed() override {
    void* root = m_g.gdkScreenGetRootWindow(m_g.gdkScreenGetDefault());
    void* pointer = m_g.gdkSeatGetPointer(m_g.gdkDisplayGetDefaultSeat(m_g.gdkDisplayGetDefault()));
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    m_g.gdkWindowGetDevicePosition(root, pointer, &x, &y, &mask);
    return (mask & gtk::kButton1Mask) != 0;
  }
  ScreenPoint CursorPosition() override {
    void* pointer = m_g.gdkSeatGetPointer(m_g.gdkDisplayGetDefaultSeat(m_g.gdkDisplayGetDefault()));
    int x = 0;
    int y = 0;
    m_g.gdkDeviceGetPosition(pointer, nullptr, &x, &y);
    return {x, y};
  }
  // Where GTK placed the control once the window is on screen (its place in
  // the container before that). A hidden widget has no place on screen, so
  // a hidden control answers false.
  bool ControlScreenRect(int id, ScreenRect& rect) override {
    Control* c = Find(id);
    if (c == nullptr || (m_shown && m_g.widgetGetVisible(c->widget) == 0)) return false;
    int ox = 0;
    int oy = 0;
    Origin(ox, oy);
    ui::Box b = c->box;
    if (m_shown) {
      gtk::Rect a{};
      m_g.widgetGetAllocation(c->widget, &a);
      b = {a.x, a.y, a.x + a.width, a.y + a.height};
    }
    rect = {ox + b.left, oy + b.top, ox + b.right, oy + b.bottom};
    return true;
  }
  void DecorateControls() override;
  void ApplyLayout(const DialogLayout& layout) override;

  const Api& G() const { return m_g; }
  void Place(Control& c, const ui::Box& b) {
    c.box = b;
    m_g.widgetSetSizeRequest(c.widget, std::max(b.Width(), 0), std::max(b.Height(), 0));
    m_g.fixedMove(m_fixed, c.widget, b.left, b.top);
  }
  void ResizePicture(int width, int height) {
    ui::Box b = m_picture.box;
    b.right = b.left + width;
    b.bottom = b.top + height;
    Place(m_picture, b);
  }

 private:
  struct TimerEntry {
    GtkDialog* dialog;
    std::uint32_t id;
  };

  static int OnTimeout(void* data) {
    auto* e = static_cast<TimerEntry*>(data);
    GtkDialog* d = e->dialog;
    if (!d->m_ended) d->m_client.OnTimer(e->id);
    // A timer that the tick stopped or restarted has a new source.
    return 1;
  }
  static int OnRepaint(void* data) {
    auto* d = static_cast<GtkDialog*>(data);
    if (d->m_picture.dirty.exchange(false)) d->m_g.widgetQueueDraw(d->m_picture.widget);
    return 1;
  }
  static int OnDrawStatic(void* widget, void* cr, void* data);
  static int OnDrawButton(void* widget, void* cr, void* data);
  static int OnDrawPicture(void* widget, void* cr, void* data);
  static void OnClicked(void* widget, void* data);
  static int OnKey(void* widget, gtk::KeyEvent* event, void* data);
  static int OnDelete(void* widget, void* event, void* data);
  static int OnDrawBase(void* widget, void* cr, void* data);

  bool Build();
  void Origin(int& x, int& y) const {
    x = y = 0;
    if (void* w = m_g.widgetGetWindow(m_fixed)) m_g.gdkWindowGetOrigin(w, &x, &y);
  }
  Control* Find(int id) {
    if (id == ui::kIdPicture) return &m_picture;
    if (auto* s = Static(id)) return s;
    const auto b = m_buttons.find(id);
    return b == m_buttons.end() ? nullptr : b->second.get();
  }
  StaticControl* Static(int id) {
    const auto it = m_statics.find(id);
    return it == m_statics.end() ? nullptr : it->second.get();
  }

  const Api& m_g;
  DialogClient& m_client;
  void* m_window = nullptr;
  void* m_fixed = nullptr;
  void* m_loop = nullptr;
  BaseUnits m_base;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  std::map<int, std::unique_ptr<StaticControl>> m_statics;
  std::map<int, std::unique_ptr<ButtonControl>> m_buttons;
  PictureControl m_picture;
  std::map<std::uint32_t, unsigned> m_timers;
  std::map<std::uint32_t, std::unique_ptr<TimerEntry>> m_timerEntries;
  unsigned m_repaint = 0;
  bool m_ended = false;
  bool m_shown = false;
  int m_result = -1;
};

void StaticControl::RedrawNow() {
  if (widget) dialog->G().widgetQueueDraw(widget);
}

void PictureControl::Resize(int width, int height) { dialog->ResizePicture(width, height); }

constexpr unsigned kStyleProviderPriority = 800;  // above the theme and the settings

void* ButtonStyle() {
  static void* provider = [] {
    const Api& g = *gtk::Load();
    void* p = g.cssProviderNew();
    g.cssProviderLoadFromData(p, "button { min-height: 0; min-width: 0; padding: 0; border-width: 0; margin: 0; }",
                              -1, nullptr);
    return p;
  }();
  return provider;
}

gtk::Callback Cb(auto* f) { return reinterpret_cast<gtk::Callback>(f); }

bool GtkDialog::Build() {
  const ui::DialogFrame& frame = ui::ConfirmTemplateFrame();
  m_window = m_g.windowNew(gtk::kWindowToplevel);
  if (m_window == nullptr) return false;
  m_g.windowSetTitle(m_window, frame.caption);
  m_g.windowSetModal(m_window, 1);
  m_g.windowSetResizable(m_window, 0);
  m_g.windowSetDeletable(m_window, 0);  // no system menu, so no close box
  m_g.windowSetTypeHint(m_window, gtk::kTypeHintDialog);
  m_g.windowSetKeepAbove(m_window, 1);
  m_fixed = m_g.fixedNew();
  m_g.containerAdd(m_window, m_fixed);
  m_g.signalConnectData(m_fixed, "draw", Cb(&OnDrawBase), this, nullptr, 0);
  m_g.signalConnectData(m_window, "key-press-event", Cb(&OnKey), this, nullptr, 0);
  m_g.signalConnectData(m_window, "delete-event", Cb(&OnDelete), this, nullptr, 0);

  for (const ui::DialogControl& c : ui::ConfirmTemplateControls()) {
    std::unique_ptr<Control> owned;
    Control* control = nullptr;
    if (std::string(c.className) == "button") {
      auto b = std::make_unique<ButtonControl>();
      b->widget = m_g.buttonNew();
      // The template's buttons are no tab stops: the keys go to the dialog.
      m_g.widgetSetCanFocus(b->widget, 0);
      // They paint themselves, at the template's size: no theme minimum.
      m_g.styleContextAddProvider(m_g.widgetGetStyleContext(b->widget), ButtonStyle(), kStyleProviderPriority);
      m_g.signalConnectData(b->widget, "draw", Cb(&OnDrawButton), b.get(), nullptr, 0);
      m_g.signalConnectData(b->widget, "clicked", Cb(&OnClicked), b.get(), nullptr, 0);
      control = b.get();
      m_buttons[c.id] = std::move(b);
    } else if (c.id == ui::kIdPicture) {
      m_picture.widget = m_g.drawingAreaNew();
      m_g.signalConnectData(m_picture.widget, "draw", Cb(&OnDrawPicture), &m_picture, nullptr, 0);
      control = &m_picture;
    } else {
      auto s = std::make_unique<StaticControl>();
      s->widget = m_g.drawingAreaNew();
      m_g.signalConnectData(s->widget, "draw", Cb(&OnDrawStatic), s.get(), nullptr, 0);
      control = s.get();
      m_statics[c.id] = std::move(s);
    }
    control->dialog = this;
    control->data = &c;
    control->text = c.text;
  }
  // A container draws its later children over its earlier ones; the dialog
  // shows its earlier controls on top (the texts over the panel behind
  // them), so the controls go in backwards. Only the countdown, which
  // repaints itself every second, shows over the heading it sits in.
  const auto controls = ui::ConfirmTemplateControls();
  for (auto it = controls.rbegin(); it != controls.rend(); ++it)
    if (it->id != ui::kIdCountdown) m_g.fixedPut(m_fixed, Find(it->id)->widget, 0, 0);
  m_g.fixedPut(m_fixed, Find(ui::kIdCountdown)->widget, 0, 0);
  return true;
}

int GtkDialog::OnDrawBase(void* widget, void* cr, void* data) {
  auto* d = static_cast<GtkDialog*>(data);
  (void)widget;
  // The dialog's face behind its controls; the controls paint themselves.
  FillBox(d->m_g, cr, {0, 0, d->m_clientWidth, d->m_clientHeight}, SystemColour(ui::kColorBtnFace));
  return 0;
}

int GtkDialog::OnDrawStatic(void*, void* cr, void* data) {
  auto* s = static_cast<StaticControl*>(data);
  const Api& g = s->dialog->G();
  const ui::Box client{0, 0, s->box.Width(), s->box.Height()};
  // Erase with the background, then the text in its colours and font.
  FillBox(g, cr, client, s->state.BackgroundColour());
  if (s->text.empty()) return 1;
  const ui::TextFormat f = ui::TextFormatFromStyle(s->data->style);
  void* layout = g.pangoCairoCreateLayout(cr);
  void* font = MakeFont(g, s->state.Font());
  g.pangoLayoutSetFontDescription(layout, font);
  g.pangoLayoutSetText(layout, s->text.c_str(), -1);
  g.pangoLayoutSetWidth(layout, client.Width() * gtk::kPangoScale);
  g.pangoLayoutSetAlignment(layout, f.align == ui::TextFormat::Center  ? gtk::kAlignCenter
                                    : f.align == ui::TextFormat::Right ? gtk::kAlignRight
                                                                       : gtk::kAlignLeft);
  int y = 0;
  if (f.singleLineVCenter) {
    g.pangoLayoutSetSingleParagraphMode(layout, 1);
    int w = 0;
    int h = 0;
    g.pangoLayoutGetPixelSize(layout, &w, &h);
    y = (client.Height() - h) / 2;
  } else {
    g.pangoLayoutSetWrap(layout, gtk::kWrapWordChar);
  }
  SetColour(g, cr, s->state.TextColour());
  g.cairoMoveTo(cr, 0, y);
  g.pangoCairoShowLayout(cr, layout);
  g.pangoFontDescriptionFree(font);
  g.objectUnref(layout);
  return 1;
}

// The push-button frame of a classic system: light above and left, dark
// below and right; the other way round while pushed.
void DrawFrame(const Api& g, void* cr, const ui::Box& b, bool pushed) {
  const ui::Rgb light{255, 255, 255};
  const ui::Rgb dark{105, 105, 105};
  FillBox(g, cr, {b.left, b.top, b.right, b.top + 1}, pushed ? dark : light);
  FillBox(g, cr, {b.left, b.top, b.left + 1, b.bottom}, pushed ? dark : light);
  FillBox(g, cr, {b.left, b.bottom - 1, b.right, b.bottom}, pushed ? light : dark);
  FillBox(g, cr, {b.right - 1, b.top, b.right, b.bottom}, pushed ? light : dark);
}

int GtkDialog::OnDrawButton(void*, void* cr, void* data) {
  auto* b = static_cast<ButtonControl*>(data);
  const Api& g = b->dialog->G();
  const int flags = g.widgetGetStateFlags(b->widget);
  const bool pushed = (flags & gtk::kStateFlagActive) != 0;
  const bool disabled = g.widgetIsSensitive(b->widget) == 0;
  const ui::CButtonEx::Drawing d = b->state.Plan({0, 0, b->box.Width(), b->box.Height()}, pushed, disabled, disabled,
                                                 g.widgetHasFocus(b->widget) != 0, SystemColour(ui::kColorBtnFace));
  // The ring (with a dotted focus mark), the frame, the face, the caption.
  FillBox(g, cr, d.ring, SystemColour(ui::kColorBtnFace));
  DrawFrame(g, cr, d.frame, d.pushed);
  FillBox(g, cr, d.face, d.faceColour);
  if (d.focus) {
    SetColour(g, cr, SystemColour(ui::kColorBtnText));
    for (int x = d.ring.left; x < d.ring.right; x += 2) {
      g.cairoRectangle(cr, x, d.ring.top, 1, 1);
      g.cairoRectangle(cr, x, d.ring.bottom - 1, 1, 1);
    }
    for (int y = d.ring.top; y < d.ring.bottom; y += 2) {
      g.cairoRectangle(cr, d.ring.left, y, 1, 1);
      g.cairoRectangle(cr, d.ring.right - 1, y, 1, 1);
    }
    g.cairoFill(cr);
  }
  if (!b->text.empty()) {
    void* layout = g.pangoCairoCreateLayout(cr);
    void* font = MakeFont(g, TemplateFont());
    g.pangoLayoutSetFontDescription(layout, font);
    g.pangoLayoutSetText(layout, b->text.c_str(), -1);
    g.pangoLayoutSetSingleParagraphMode(layout, 1);
    g.pangoLayoutSetWidth(layout, d.text.Width() * gtk::kPangoScale);
    g.pangoLayoutSetEllipsize(layout, gtk::kEllipsizeEnd);
    g.pangoLayoutSetAlignment(layout, gtk::kAlignCenter);
    int w = 0;
    int h = 0;
    g.pangoLayoutGetPixelSize(layout, &w, &h);
    SetColour(g, cr, d.textColour);
    g.cairoMoveTo(cr, d.text.left, d.text.top + (d.text.Height() - h) / 2);
    g.pangoCairoShowLayout(cr, layout);
    g.pangoFontDescriptionFree(font);
    g.objectUnref(layout);
  }
  return 1;  // nothing of the theme's own drawing
}

int GtkDialog::OnDrawPicture(void*, void* cr, void* data) {
  auto* p = static_cast<PictureControl*>(data);
  const Api& g = p->dialog->G();
  p->picture.Paint([&](const ui::Canvas& c) {
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(c.Pixels().data()));
    void* surface = g.cairoImageSurfaceCreateForData(bytes, gtk::kFormatArgb32, c.Width(), c.Height(), c.Width() * 4);
    g.cairoSetSourceSurface(cr, surface, 0, 0);
    g.cairoPaint(cr);
    g.cairoSurfaceDestroy(surface);
  });
  return 1;
}

void GtkDialog::OnClicked(void*, void* data) {
  auto* b = static_cast<ButtonControl*>(data);
  GtkDialog* d = b->dialog;
  if (d->m_ended) return;
  if (b->data->id == dlg::kConfirm) d->m_client.OnOK();
  if (b->data->id == dlg::kCancel) d->m_client.OnCancel();
}

int GtkDialog::OnKey(void*, gtk::KeyEvent* event, void* data) {
  auto* d = static_cast<GtkDialog*>(data);
  if (d->m_ended) return 0;
  if (event->keyval == gtk::kKeyEscape) {
    d->m_client.OnCancel();
    return 1;
  }
  if (event->keyval == gtk::kKeyReturn || event->keyval == gtk::kKeyKpEnter) {
    // As on Windows: a focused button takes the key; else the default
    // button, while it is enabled.
    ButtonControl* cancel = d->m_buttons.at(dlg::kCancel).get();
    ButtonControl* confirm = d->m_buttons.at(dlg::kConfirm).get();
    if (d->m_g.widgetHasFocus(cancel->widget) != 0)
      d->m_client.OnCancel();
    else if (d->m_g.widgetIsSensitive(confirm->widget) != 0)
      d->m_client.OnOK();
    return 1;
  }
  return 0;
}

int GtkDialog::OnDelete(void*, void*, void* data) {
  auto* d = static_cast<GtkDialog*>(data);
  // Closing the window by other means cancels, as Windows sends IDCANCEL.
  if (!d->m_ended) d->m_client.OnCancel();
  return 1;
}

void GtkDialog::DecorateControls() {
  for (auto& [id, s] : m_statics) {
    if (const ui::Decoration* d = ui::FindDecoration(id)) ui::Decorate(s->state, *d, SystemColour(ui::kColorBtnText));
  }
  for (auto& [id, b] : m_buttons) {
    b->state.SetTextColor(ui::kButtonText);
    b->state.SetFaceColor(ui::kButtonFace);
    m_g.widgetQueueDraw(b->widget);
  }
  if (m_picture.picture.LoadFromResource(ui::kIllustrationResource, "GIF")) m_picture.picture.Draw();
}

void GtkDialog::ApplyLayout(const DialogLayout& layout) {
  int ox = 0;
  int oy = 0;
  Origin(ox, oy);
  ui::LayoutBoxes captured;
  captured[ui::kDialogBox] = {ox, oy, ox + m_clientWidth, oy + m_clientHeight};
  for (int id : ui::CapturedIds()) {
    Control* c = id == ui::kDialogBox ? nullptr : Find(id);
    if (c != nullptr) captured[id] = {ox + c->box.left, oy + c->box.top, ox + c->box.right, oy + c->box.bottom};
  }
  const ui::LayoutPlan plan = ui::ComputeLayout(captured, layout);
  for (int id : plan.hidden)
    if (Control* c = Find(id)) m_g.widgetHide(c->widget);
  for (int id : ui::PlacedIds()) {
    Control* c = Find(id);
    const auto it = plan.boxes.find(id);
    if (c == nullptr || it == plan.boxes.end()) continue;
    Place(*c, {it->second.left - ox, it->second.top - oy, it->second.right - ox, it->second.bottom - oy});
  }
  const ScreenRect& d = plan.boxes.at(ui::kDialogBox);
  m_clientHeight = d.bottom - d.top;
  m_g.widgetSetSizeRequest(m_fixed, m_clientWidth, m_clientHeight);
  m_g.windowResize(m_window, m_clientWidth, m_clientHeight);
}

int GtkDialog::Run() {
  if (!Build()) return -1;
  // Dialog units to pixels with the dialog font's base units, measured on a
  // scratch surface.
  void* surface = m_g.cairoImageSurfaceCreate(gtk::kFormatArgb32, 1, 1);
  void* cr = m_g.cairoCreate(surface);
  m_base = MeasureBaseUnits(m_g, cr);
  m_g.cairoDestroy(cr);
  m_g.cairoSurfaceDestroy(surface);
  const auto x = [&](int units) { return ui::DialogUnitsToPixelsX(units, m_base.x); };
  const auto y = [&](int units) { return ui::DialogUnitsToPixelsY(units, m_base.y); };
  const ui::DialogFrame& frame = ui::ConfirmTemplateFrame();
  m_clientWidth = x(frame.rect.cx);
  m_clientHeight = y(frame.rect.cy);
  m_g.widgetSetSizeRequest(m_fixed, m_clientWidth, m_clientHeight);
  for (const ui::DialogControl& c : ui::ConfirmTemplateControls()) {
    Control* control = Find(c.id);
    const int left = x(c.rect.x);
    const int top = y(c.rect.y);
    Place(*control, {left, top, left + x(c.rect.cx), top + y(c.rect.cy)});
    if ((c.style & ui::kWsVisible) != 0) m_g.widgetShow(control->widget);
    if ((c.style & ui::kWsDisabled) != 0) m_g.widgetSetSensitive(control->widget, 0);
  }
  m_g.widgetShow(m_fixed);
  // Each control of the template is bound to its rules.
  for (auto& [id, s] : m_statics) s->state.PreSubclassWindow(*s, TemplateFont());
  m_picture.picture.Attach(&m_picture);

  // Initialised before it is shown, as a dialog is.
  if (!m_client.OnInitDialog(*this)) return -1;
  if (m_ended) return m_result;
  m_g.windowMove(m_window, 0, 0);
  m_g.widgetShow(m_window);
  m_shown = true;
  m_repaint = m_g.timeoutAdd(50, &OnRepaint, this);
  m_loop = m_g.mainLoopNew(nullptr, 0);
  if (!m_ended) m_g.mainLoopRun(m_loop);
  return m_result;
}

}  // namespace

int RunModalDialog(DialogClient& client) {
  const gtk::Api* g = gtk::Load();
  if (g == nullptr) return -1;
  GtkDialog dialog(*g, client);
  return dialog.Run();
}

}  // namespace ui
