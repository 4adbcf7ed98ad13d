// The parts of GTK 3, GDK, GLib, cairo and pango that the Linux dialog uses,
// bound by name at run time: a browser on GTK has them in its process, and a
// process without them shows no dialog. Our own declarations: objects are
// opaque pointers, enumerations plain integers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::gtk {

using Callback = void (*)();

struct Api {
  // GTK
  int (*initCheck)(int*, char***);
  void* (*windowNew)(int);
  void (*windowSetTitle)(void*, const char*);
  void (*windowSetModal)(void*, int);
  void (*windowSetResizable)(void*, int);
  void (*windowSetDeletable)(void*, int);
  void (*windowSetKeepAbove)(void*, int);
  void (*windowSetTypeHint)(void*, int);
  void (*windowSetTransientFor)(void*, void*);
  void (*windowMove)(void*, int, int);
  void (*windowResize)(void*, int, int);
  void (*windowSetDefaultSize)(void*, int, int);
  void* (*fixedNew)();
  void (*fixedPut)(void*, void*, int, int);
  void (*fixedMove)(void*, void*, int, int);
  void (*containerAdd)(void*, void*);
  void* (*drawingAreaNew)();
  void* (*buttonNew)();
  void (*widgetSetSizeRequest)(void*, int, int);
  void (*widgetShow)(void*);
  void (*widgetShowAll)(void*);
  void (*widgetHide)(void*);
  int (*widgetGetVisible)(void*);
  void (*widgetSetSensitive)(void*, int);
  int (*widgetGetSensitive)(void*);
  int (*widgetIsSensitive)(void*);
  void (*widgetQueueDraw)(void*);
  void (*widgetDestroy)(void*);
  void* (*widgetGetWindow)(void*);
  void (*widgetGetAllocation)(void*, void*);
  int (*widgetHasFocus)(void*);
  int (*widgetGetStateFlags)(void*);
  void (*widgetSetCanFocus)(void*, int);
  void (*widgetAddEvents)(void*, int);
  int (*widgetTranslateCoordinates)(void*, void*, int, int, int*, int*);
  void* (*plugNew)(unsigned long);
  void* (*cssProviderNew)();
  int (*cssProviderLoadFromData)(void*, const char*, long, void**);
  void* (*widgetGetStyleContext)(void*);
  void (*styleContextAddProvider)(void*, void*, unsigned);
  void* (*messageDialogNew)(void*, int, int, int, const char*, ...);
  int (*dialogRun)(void*);
  int (*eventsPending)();
  int (*mainIteration)();
  // GDK
  void (*gdkWindowGetOrigin)(void*, int*, int*);
  void* (*gdkDisplayGetDefault)();
  void* (*gdkDisplayGetDefaultSeat)(void*);
  void* (*gdkSeatGetPointer)(void*);
  void (*gdkDeviceGetPosition)(void*, void**, int*, int*);
  void* (*gdkScreenGetDefault)();
  void* (*gdkScreenGetRootWindow)(void*);
  void* (*gdkWindowGetDevicePosition)(void*, void*, int*, int*, unsigned*);
  // GLib, GObject
  unsigned long (*signalConnectData)(void*, const char*, Callback, void*, void*, int);
  unsigned (*timeoutAdd)(unsigned, int (*)(void*), void*);
  int (*sourceRemove)(unsigned);
  void* (*mainLoopNew)(void*, int);
  void (*mainLoopRun)(void*);
  void (*mainLoopQuit)(void*);
  void (*mainLoopUnref)(void*);
  // cairo
  void (*cairoSetSourceRgb)(void*, double, double, double);
  void (*cairoRectangle)(void*, double, double, double, double);
  void (*cairoFill)(void*);
  void (*cairoStroke)(void*);
  void (*cairoSetLineWidth)(void*, double);
  void (*cairoMoveTo)(void*, double, double);
  void (*cairoLineTo)(void*, double, double);
  void (*cairoSave)(void*);
  void (*cairoRestore)(void*);
  void (*cairoClip)(void*);
  void (*cairoPaint)(void*);
  void (*cairoSetSourceSurface)(void*, void*, double, double);
  void* (*cairoImageSurfaceCreateForData)(unsigned char*, int, int, int, int);
  void* (*cairoImageSurfaceCreate)(int, int, int);
  void* (*cairoCreate)(void*);
  void (*cairoDestroy)(void*);
  void (*cairoSurfaceDestroy)(void*);
  void (*cairoSurfaceFlush)(void*);
  void (*cairoSurfaceMarkDirty)(void*);
  // pango
  void* (*pangoCairoCreateLayout)(void*);
  void (*pangoCairoShowLayout)(void*, void*);
  void (*pangoLayoutSetText)(void*, const char*, int);
  void (*pangoLayoutSetFontDescription)(void*, void*);
  void (*pangoLayoutSetWidth)(void*, int);
  void (*pangoLayoutSetWrap)(void*, int);
  void (*pangoLayoutSetAlignment)(void*, int);
  void (*pangoLayoutSetEllipsize)(void*, int);
  void (*pangoLayoutSetSingleParagraphMode)(void*, int);
  void (*pangoLayoutGetPixelSize)(void*, int*, int*);
  void* (*pangoFontDescriptionNew)();
  void (*pangoFontDescriptionSetFamily)(void*, const char*);
  void (*pangoFontDescriptionSetAbsoluteSize)(void*, double);
  void (*pangoFontDescriptionSetWeight)(void*, int);
  void (*pangoFontDescriptionSetStyle)(void*, int);
  void (*pangoFontDescriptionFree)(void*);
  void (*objectUnref)(void*);
  bool ready;
};

// Null when GTK cannot be loaded or no display can be opened.
const Api* Load();

// The module's texts are code page 950; GTK takes UTF-8. A byte without a
// character is dropped.
std::string Cp950ToUtf8(std::string_view text);

// GdkRectangle, GtkAllocation.
struct Rect {
  int x, y, width, height;
};

// GdkEventKey and GdkEventButton, as far as they are read.
struct KeyEvent {
  int type;
  void* window;
  std::int8_t sendEvent;
  std::uint32_t time;
  unsigned state;
  unsigned keyval;
};

constexpr int kWindowToplevel = 0;
constexpr int kTypeHintDialog = 1;
constexpr int kDialogModal = 1;
constexpr int kDestroyWithParent = 2;
constexpr int kMessageInfo = 0;
constexpr int kMessageWarning = 1;
constexpr int kButtonsOk = 1;
constexpr int kKeyPressMask = 1 << 10;
constexpr int kStateFlagActive = 1 << 0;
constexpr int kStateFlagPrelight = 1 << 1;
constexpr unsigned kButton1Mask = 1u << 8;
constexpr unsigned kKeyEscape = 0xff1b;
constexpr unsigned kKeyReturn = 0xff0d;
constexpr unsigned kKeyKpEnter = 0xff8d;
constexpr int kFormatArgb32 = 0;
constexpr int kPangoScale = 1024;
constexpr int kWrapWordChar = 2;
constexpr int kAlignLeft = 0;
constexpr int kAlignCenter = 1;
constexpr int kAlignRight = 2;
constexpr int kEllipsizeEnd = 3;

}  // namespace plat::gtk
