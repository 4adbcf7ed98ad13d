// The element's window on X11: the browser gives an XEmbed socket; the
// module plugs a window of its own into it and draws there what the Windows
// build draws into its child window: a one-pixel black frame and the
// client's text centred on one line.
#include <cstdint>

#include "platform/linux/gtk_api.h"
#include "platform/platform.h"

namespace plat {
namespace {

struct Element {
  void* plug = nullptr;
  void* area = nullptr;
  WindowClient* client = nullptr;
};

int OnDraw(void* widget, void* cr, void* data) {
  const gtk::Api& g = *gtk::Load();
  auto* e = static_cast<Element*>(data);
  gtk::Rect a{};
  g.widgetGetAllocation(widget, &a);
  g.cairoSetSourceRgb(cr, 1, 1, 1);
  g.cairoPaint(cr);
  g.cairoSetSourceRgb(cr, 0, 0, 0);
  g.cairoSetLineWidth(cr, 1);
  g.cairoRectangle(cr, 0.5, 0.5, a.width - 1, a.height - 1);
  g.cairoStroke(cr);
  if (e->client == nullptr) return 1;
  void* layout = g.pangoCairoCreateLayout(cr);
  void* font = g.pangoFontDescriptionNew();
  g.pangoFontDescriptionSetFamily(font, "Sans");
  g.pangoFontDescriptionSetAbsoluteSize(font, 12.0 * gtk::kPangoScale);
  g.pangoLayoutSetFontDescription(layout, font);
  // The text is narrow text; the user agent and "foo" are ASCII.
  g.pangoLayoutSetText(layout, e->client->WindowText(), -1);
  g.pangoLayoutSetSingleParagraphMode(layout, 1);
  int w = 0;
  int h = 0;
  g.pangoLayoutGetPixelSize(layout, &w, &h);
  g.cairoMoveTo(cr, (a.width - w) / 2, (a.height - h) / 2);
  g.pangoCairoShowLayout(cr, layout);
  g.pangoFontDescriptionFree(font);
  g.objectUnref(layout);
  return 1;
}

}  // namespace

bool WindowIsXEmbedSocket() { return true; }

WindowProcedure AttachWindow(NativeWindow window, WindowClient* client) {
  const gtk::Api* g = gtk::Load();
  if (g == nullptr || window == nullptr) return nullptr;
  auto* e = new Element;
  e->client = client;
  e->plug = g->plugNew(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
  if (e->plug == nullptr) {
    delete e;
    return nullptr;
  }
  e->area = g->drawingAreaNew();
  g->containerAdd(e->plug, e->area);
  g->signalConnectData(e->area, "draw", reinterpret_cast<gtk::Callback>(&OnDraw), e, nullptr, 0);
  g->widgetShowAll(e->plug);
  // What detach needs to take the plug out again.
  return e;
}

void DetachWindow(NativeWindow, WindowProcedure saved) {
  auto* e = static_cast<Element*>(saved);
  if (e == nullptr) return;
  const gtk::Api* g = gtk::Load();
  if (g != nullptr) {
    g->widgetDestroy(e->plug);
    while (g->eventsPending() != 0) g->mainIteration();
  }
  delete e;
}

}  // namespace plat
