// A screenshot of part of the X screen, through libX11 loaded at run time
// (the test host has no X11 headers), for the dialog tests under Xvfb.
#pragma once
#include <dlfcn.h>

#include <cstdlib>

#include "tests/support/screenshot.h"

namespace shot {

inline bool GrabScreen(int x, int y, int width, int height, Image& out) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  using OpenFn = void* (*)(const char*);
  using RootFn = unsigned long (*)(void*);
  using GetImageFn = void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int);
  using PixelFn = unsigned long (*)(void*, int, int);
  using DestroyFn = int (*)(void*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto root = reinterpret_cast<RootFn>(dlsym(lib, "XDefaultRootWindow"));
  auto getImage = reinterpret_cast<GetImageFn>(dlsym(lib, "XGetImage"));
  auto pixel = reinterpret_cast<PixelFn>(dlsym(lib, "XGetPixel"));
  auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "XDestroyImage"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  bool ok = false;
  if (open && root && getImage && pixel && destroy && close) {
    if (void* display = open(nullptr)) {
      constexpr int kZPixmap = 2;
      if (void* image = getImage(display, root(display), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), ~0UL, kZPixmap)) {
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int py = 0; py < height; ++py)
          for (int px = 0; px < width; ++px)
            out.pixels[static_cast<std::size_t>(py * width + px)] =
                0xFF000000u | static_cast<std::uint32_t>(pixel(image, px, py) & 0xFFFFFFu);
        destroy(image);
        ok = true;
      }
      close(display);
    }
  }
  dlclose(lib);
  return ok;
}

}  // namespace shot
