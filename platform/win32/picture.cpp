// Pictures decoded by the OLE picture loader over a stream on global memory.
// The picture is rendered twice, on black and on white: where the two
// renderings differ the picture is transparent.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstring>

#include "platform/picture.h"

namespace plat {
namespace {

// A 32-bit top-down DIB section of w × h filled with one colour.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  std::uint32_t* bits = nullptr;

  bool Make(HDC like, int w, int h, std::uint32_t fill) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    dc = CreateCompatibleDC(like);
    if (dc == nullptr) return false;
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    if (bitmap == nullptr) return false;
    old = SelectObject(dc, bitmap);
    bits = static_cast<std::uint32_t*>(p);
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < n; ++i) bits[i] = fill;
    return true;
  }
  ~Surface() {
    if (old != nullptr) SelectObject(dc, old);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
  }
};

class ComInit {
 public:
  ComInit() : m_ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComInit() {
    if (m_ok) CoUninitialize();
  }
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;

 private:
  bool m_ok;
};

IPicture* Load(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFFu) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, data, size);
    GlobalUnlock(block);
  }
  IStream* stream = nullptr;
  // The stream frees the block when it is released.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return nullptr;
  }
  IPicture* picture = nullptr;
  const HRESULT hr =
      OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  return SUCCEEDED(hr) ? picture : nullptr;
}

}  // namespace

bool DecodePicture(const std::uint8_t* data, std::size_t size, DecodedPicture& out) {
  out = DecodedPicture{};
  if (data == nullptr || size == 0) return false;
  ComInit com;
  IPicture* picture = Load(data, size);
  if (picture == nullptr) return false;
  bool ok = false;
  OLE_XSIZE_HIMETRIC hw = 0;
  OLE_YSIZE_HIMETRIC hh = 0;
  HDC screen = GetDC(nullptr);
  if (screen != nullptr && SUCCEEDED(picture->get_Width(&hw)) && SUCCEEDED(picture->get_Height(&hh))) {
    // The picture's size comes in hundredths of a millimetre.
    const int w = MulDiv(hw, GetDeviceCaps(screen, LOGPIXELSX), 2540);
    const int h = MulDiv(hh, GetDeviceCaps(screen, LOGPIXELSY), 2540);
    if (w > 0 && h > 0 && static_cast<long long>(w) * h <= (1LL << 26)) {
      Surface black;
      Surface white;
      if (black.Make(screen, w, h, 0xFF000000u) && white.Make(screen, w, h, 0xFFFFFFFFu)) {
        // Upright: the source starts at its bottom edge with a negative height.
        const bool rendered = SUCCEEDED(picture->Render(black.dc, 0, 0, w, h, 0, hh, hw, -hh, nullptr)) &&
                              SUCCEEDED(picture->Render(white.dc, 0, 0, w, h, 0, hh, hw, -hh, nullptr));
        GdiFlush();
        if (rendered) {
          out.width = w;
          out.height = h;
          const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
          out.pixels.resize(n);
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t b = black.bits[i] & 0xFFFFFFu;
            const std::uint32_t v = white.bits[i] & 0xFFFFFFu;
            out.pixels[i] = b == v ? (0xFF000000u | b) : 0u;
          }
          ok = true;
        }
      }
    }
  }
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  picture->Release();
  return ok;
}

}  // namespace plat
