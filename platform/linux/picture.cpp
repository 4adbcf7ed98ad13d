// Pictures decoded by gdk-pixbuf, loaded at run time like the rest of GTK: a
// browser on GTK has it in the process already.
#include <dlfcn.h>

#include <cstring>

#include "platform/picture.h"

namespace plat {
namespace {

struct PixbufApi {
  void* (*loaderNew)() = nullptr;
  int (*loaderWrite)(void*, const std::uint8_t*, std::size_t, void**) = nullptr;
  int (*loaderClose)(void*, void**) = nullptr;
  void* (*loaderGetPixbuf)(void*) = nullptr;
  int (*getWidth)(const void*) = nullptr;
  int (*getHeight)(const void*) = nullptr;
  int (*getChannels)(const void*) = nullptr;
  int (*getRowstride)(const void*) = nullptr;
  int (*getHasAlpha)(const void*) = nullptr;
  int (*getBitsPerSample)(const void*) = nullptr;
  const std::uint8_t* (*readPixels)(const void*) = nullptr;
  void (*objectUnref)(void*) = nullptr;
  void (*errorFree)(void*) = nullptr;
  void (*loaderSetSize)(void*, int, int) = nullptr;
  unsigned long (*signalConnectData)(void*, const char*, void (*)(), void*, void*, int) = nullptr;
  bool ready = false;
};

template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

const PixbufApi& Api() {
  static const PixbufApi api = [] {
    PixbufApi a;
    // Stays loaded: its type system cannot be unloaded safely.
    void* lib = dlopen("libgdk_pixbuf-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr || gobject == nullptr || glib == nullptr) return a;
    a.ready = Bind(lib, "gdk_pixbuf_loader_new", a.loaderNew) && Bind(lib, "gdk_pixbuf_loader_write", a.loaderWrite) &&
              Bind(lib, "gdk_pixbuf_loader_close", a.loaderClose) &&
              Bind(lib, "gdk_pixbuf_loader_get_pixbuf", a.loaderGetPixbuf) &&
              Bind(lib, "gdk_pixbuf_get_width", a.getWidth) && Bind(lib, "gdk_pixbuf_get_height", a.getHeight) &&
              Bind(lib, "gdk_pixbuf_get_n_channels", a.getChannels) &&
              Bind(lib, "gdk_pixbuf_get_rowstride", a.getRowstride) &&
              Bind(lib, "gdk_pixbuf_get_has_alpha", a.getHasAlpha) &&
              Bind(lib, "gdk_pixbuf_get_bits_per_sample", a.getBitsPerSample) &&
              Bind(lib, "gdk_pixbuf_read_pixels", a.readPixels) && Bind(gobject, "g_object_unref", a.objectUnref) &&
              Bind(glib, "g_error_free", a.errorFree) && Bind(lib, "gdk_pixbuf_loader_set_size", a.loaderSetSize) &&
              Bind(gobject, "g_signal_connect_data", a.signalConnectData);
    return a;
  }();
  return api;
}

bool CopyPixels(const PixbufApi& api, const void* pixbuf, DecodedPicture& out) {
  const int w = api.getWidth(pixbuf);
  const int h = api.getHeight(pixbuf);
  const int channels = api.getChannels(pixbuf);
  const int stride = api.getRowstride(pixbuf);
  const bool alpha = api.getHasAlpha(pixbuf) != 0;
  if (w <= 0 || h <= 0 || api.getBitsPerSample(pixbuf) != 8 || channels != (alpha ? 4 : 3) || stride < w * channels)
    return false;
  const std::uint8_t* base = api.readPixels(pixbuf);
  if (base == nullptr) return false;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + x * channels;
      const std::uint32_t a = alpha ? (p[3] >= 128 ? 0xFFu : 0u) : 0xFFu;
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          (a << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
  }
  return true;
}

// Pictures larger than this are refused before the loader makes room for
// them: a header may announce billions of pixels.
constexpr long long kMaxPixels = 1LL << 26;

struct SizeCheck {
  const PixbufApi* api;
  bool tooLarge;
};

void OnSizePrepared(void* loader, int width, int height, void* data) {
  auto* check = static_cast<SizeCheck*>(data);
  if (static_cast<long long>(width) * height > kMaxPixels) {
    // Decoded at one pixel and then refused.
    check->tooLarge = true;
    check->api->loaderSetSize(loader, 1, 1);
  }
}

}  // namespace

bool DecodePicture(const std::uint8_t* data, std::size_t size, DecodedPicture& out) {
  out = DecodedPicture{};
  const PixbufApi& api = Api();
  if (!api.ready || data == nullptr || size == 0) return false;
  void* loader = api.loaderNew();
  if (loader == nullptr) return false;
  SizeCheck check{&api, false};
  api.signalConnectData(loader, "size-prepared", reinterpret_cast<void (*)()>(&OnSizePrepared), &check, nullptr, 0);
  void* error = nullptr;
  const bool written = api.loaderWrite(loader, data, size, &error) != 0;
  if (error != nullptr) {
    api.errorFree(error);
    error = nullptr;
  }
  // Closing tells the loader the data is complete; it reports a truncated
  // picture here.
  const bool closed = api.loaderClose(loader, &error) != 0;
  if (error != nullptr) api.errorFree(error);
  bool ok = false;
  if (written && closed && !check.tooLarge) {
    if (const void* pixbuf = api.loaderGetPixbuf(loader)) ok = CopyPixels(api, pixbuf, out);
  }
  api.objectUnref(loader);
  if (!ok) out = DecodedPicture{};
  return ok;
}

}  // namespace plat
