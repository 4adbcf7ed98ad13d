#include "platform/linux/gtk_api.h"

#include <dlfcn.h>
#include <iconv.h>

#include <cstdlib>

namespace plat::gtk {
namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

bool BindAll(Api& a) {
  // GTK cannot be unloaded safely, so it stays once loaded; its libraries
  // bring GDK, GLib, cairo and pango with them.
  void* g = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* d = dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* gl = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* go = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* c = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* p = dlopen("libpango-1.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* pc = dlopen("libpangocairo-1.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!g || !d || !gl || !go || !c || !p || !pc) return false;
  return Bind(g, "gtk_init_check", a.initCheck) && Bind(g, "gtk_window_new", a.windowNew) &&
         Bind(g, "gtk_window_set_title", a.windowSetTitle) && Bind(g, "gtk_window_set_modal", a.windowSetModal) &&
         Bind(g, "gtk_window_set_resizable", a.windowSetResizable) &&
         Bind(g, "gtk_window_set_deletable", a.windowSetDeletable) &&
         Bind(g, "gtk_window_set_keep_above", a.windowSetKeepAbove) &&
         Bind(g, "gtk_window_set_type_hint", a.windowSetTypeHint) &&
         Bind(g, "gtk_window_set_transient_for", a.windowSetTransientFor) &&
         Bind(g, "gtk_window_move", a.windowMove) && Bind(g, "gtk_window_resize", a.windowResize) &&
         Bind(g, "gtk_window_set_default_size", a.windowSetDefaultSize) && Bind(g, "gtk_fixed_new", a.fixedNew) &&
         Bind(g, "gtk_fixed_put", a.fixedPut) && Bind(g, "gtk_fixed_move", a.fixedMove) &&
         Bind(g, "gtk_container_add", a.containerAdd) && Bind(g, "gtk_drawing_area_new", a.drawingAreaNew) &&
         Bind(g, "gtk_button_new", a.buttonNew) && Bind(g, "gtk_widget_set_size_request", a.widgetSetSizeRequest) &&
         Bind(g, "gtk_widget_show", a.widgetShow) && Bind(g, "gtk_widget_show_all", a.widgetShowAll) &&
         Bind(g, "gtk_widget_hide", a.widgetHide) && Bind(g, "gtk_widget_get_visible", a.widgetGetVisible) &&
         Bind(g, "gtk_widget_set_sensitive", a.widgetSetSensitive) &&
         Bind(g, "gtk_widget_get_sensitive", a.widgetGetSensitive) &&
         Bind(g, "gtk_widget_is_sensitive", a.widgetIsSensitive) &&
         Bind(g, "gtk_widget_queue_draw", a.widgetQueueDraw) && Bind(g, "gtk_widget_destroy", a.widgetDestroy) &&
         Bind(g, "gtk_widget_get_window", a.widgetGetWindow) &&
         Bind(g, "gtk_widget_get_allocation", a.widgetGetAllocation) &&
         Bind(g, "gtk_widget_has_focus", a.widgetHasFocus) &&
         Bind(g, "gtk_widget_get_state_flags", a.widgetGetStateFlags) &&
         Bind(g, "gtk_widget_set_can_focus", a.widgetSetCanFocus) &&
         Bind(g, "gtk_widget_add_events", a.widgetAddEvents) &&
         Bind(g, "gtk_widget_translate_coordinates", a.widgetTranslateCoordinates) &&
         Bind(g, "gtk_plug_new", a.plugNew) && Bind(g, "gtk_css_provider_new", a.cssProviderNew) &&
         Bind(g, "gtk_css_provider_load_from_data", a.cssProviderLoadFromData) &&
         Bind(g, "gtk_widget_get_style_context", a.widgetGetStyleContext) &&
         Bind(g, "gtk_style_context_add_provider", a.styleContextAddProvider) &&
         Bind(g, "gtk_message_dialog_new", a.messageDialogNew) && Bind(g, "gtk_dialog_run", a.dialogRun) &&
         Bind(g, "gtk_events_pending", a.eventsPending) && Bind(g, "gtk_main_iteration", a.mainIteration) &&
         Bind(d, "gdk_window_get_origin", a.gdkWindowGetOrigin) &&
         Bind(d, "gdk_display_get_default", a.gdkDisplayGetDefault) &&
         Bind(d, "gdk_display_get_default_seat", a.gdkDisplayGetDefaultSeat) &&
         Bind(d, "gdk_seat_get_pointer", a.gdkSeatGetPointer) &&
         Bind(d, "gdk_device_get_position", a.gdkDeviceGetPosition) &&
         Bind(d, "gdk_screen_get_default", a.gdkScreenGetDefault) &&
         Bind(d, "gdk_screen_get_root_window", a.gdkScreenGetRootWindow) &&
         Bind(d, "gdk_window_get_device_position", a.gdkWindowGetDevicePosition) &&
         Bind(go, "g_signal_connect_data", a.signalConnectData) && Bind(gl, "g_timeout_add", a.timeoutAdd) &&
         Bind(gl, "g_source_remove", a.sourceRemove) && Bind(gl, "g_main_loop_new", a.mainLoopNew) &&
         Bind(gl, "g_main_loop_run", a.mainLoopRun) && Bind(gl, "g_main_loop_quit", a.mainLoopQuit) &&
         Bind(gl, "g_main_loop_unref", a.mainLoopUnref) && Bind(c, "cairo_set_source_rgb", a.cairoSetSourceRgb) &&
         Bind(c, "cairo_rectangle", a.cairoRectangle) && Bind(c, "cairo_fill", a.cairoFill) &&
         Bind(c, "cairo_stroke", a.cairoStroke) && Bind(c, "cairo_set_line_width", a.cairoSetLineWidth) &&
         Bind(c, "cairo_move_to", a.cairoMoveTo) && Bind(c, "cairo_line_to", a.cairoLineTo) &&
         Bind(c, "cairo_save", a.cairoSave) && Bind(c, "cairo_restore", a.cairoRestore) &&
         Bind(c, "cairo_clip", a.cairoClip) && Bind(c, "cairo_paint", a.cairoPaint) &&
         Bind(c, "cairo_set_source_surface", a.cairoSetSourceSurface) &&
         Bind(c, "cairo_image_surface_create_for_data", a.cairoImageSurfaceCreateForData) &&
         Bind(c, "cairo_surface_destroy", a.cairoSurfaceDestroy) &&
         Bind(c, "cairo_image_surface_create", a.cairoImageSurfaceCreate) && Bind(c, "cairo_create", a.cairoCreate) &&
         Bind(c, "cairo_destroy", a.cairoDestroy) &&
         Bind(c, "cairo_surface_flush", a.cairoSurfaceFlush) &&
         Bind(c, "cairo_surface_mark_dirty", a.cairoSurfaceMarkDirty) &&
         Bind(pc, "pango_cairo_create_layout", a.pangoCairoCreateLayout) &&
         Bind(pc, "pango_cairo_show_layout", a.pangoCairoShowLayout) &&
         Bind(p, "pango_layout_set_text", a.pangoLayoutSetText) &&
         Bind(p, "pango_layout_set_font_description", a.pangoLayoutSetFontDescription) &&
         Bind(p, "pango_layout_set_width", a.pangoLayoutSetWidth) &&
         Bind(p, "pango_layout_set_wrap", a.pangoLayoutSetWrap) &&
         Bind(p, "pango_layout_set_alignment", a.pangoLayoutSetAlignment) &&
         Bind(p, "pango_layout_set_ellipsize", a.pangoLayoutSetEllipsize) &&
         Bind(p, "pango_layout_set_single_paragraph_mode", a.pangoLayoutSetSingleParagraphMode) &&
         Bind(p, "pango_layout_get_pixel_size", a.pangoLayoutGetPixelSize) &&
         Bind(p, "pango_font_description_new", a.pangoFontDescriptionNew) &&
         Bind(p, "pango_font_description_set_family", a.pangoFontDescriptionSetFamily) &&
         Bind(p, "pango_font_description_set_absolute_size", a.pangoFontDescriptionSetAbsoluteSize) &&
         Bind(p, "pango_font_description_set_weight", a.pangoFontDescriptionSetWeight) &&
         Bind(p, "pango_font_description_set_style", a.pangoFontDescriptionSetStyle) &&
         Bind(p, "pango_font_description_free", a.pangoFontDescriptionFree) &&
         Bind(go, "g_object_unref", a.objectUnref);
}

}  // namespace

const Api* Load() {
  static const Api* api = [] () -> const Api* {
    const auto set = [](const char* name) {
      const char* v = std::getenv(name);
      return v != nullptr && *v != '\0';
    };
    // Without a display there is nobody to show it to.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return nullptr;
    static Api a{};
    if (!BindAll(a) || a.initCheck(nullptr, nullptr) == 0) return nullptr;
    a.ready = true;
    return &a;
  }();
  return api;
}

std::string Cp950ToUtf8(std::string_view text) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP950");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.resize(text.size() * 3 + 1);
  std::string in(text);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0 && iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    ++inPtr;
    --inLeft;
  }
  out.resize(out.size() - outLeft);
  iconv_close(cd);
  return out;
}

}  // namespace plat::gtk
