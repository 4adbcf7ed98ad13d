#include "ui/picture_ex.h"

#include <chrono>
#include <cstring>

#include "platform/resources.h"
#include "ui/gif_walk.h"

namespace ui {
namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// All decoded frames together stay within this many pixels.
constexpr std::size_t kMaxDecodedPixels = std::size_t{1} << 26;

// The part of a decoded frame that is the frame itself: a loader that gives
// the whole logical screen with the image in its place is cut down to the
// image's own area, so that the frame is drawn where it belongs, unscaled.
plat::DecodedPicture FrameArea(plat::DecodedPicture decoded, int screenW, int screenH, int x, int y, int w, int h) {
  if (decoded.width == w && decoded.height == h) return decoded;
  if (decoded.width != screenW || decoded.height != screenH || x < 0 || y < 0 || w <= 0 || h <= 0 ||
      static_cast<long long>(x) + w > screenW || static_cast<long long>(y) + h > screenH)
    return decoded;  // drawn scaled into the frame's area
  plat::DecodedPicture area;
  area.width = w;
  area.height = h;
  area.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int row = 0; row < h; ++row)
    std::memcpy(&area.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(w)],
                &decoded.pixels[static_cast<std::size_t>(y + row) * static_cast<std::size_t>(screenW) +
                                static_cast<std::size_t>(x)],
                static_cast<std::size_t>(w) * sizeof(std::uint32_t));
  return area;
}

}  // namespace

void StopEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = true;
  m_changed.notify_all();
}

void StopEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool StopEvent::WaitFor(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_set; });
}

std::uint32_t CPictureEx::FrameWaitMs(std::int32_t delay) {
  // Without a control extension the file asks for no delay at all: such a
  // frame is shown as long as a short one, not for 49 days.
  if (delay < 5) return 100;
  return static_cast<std::uint32_t>(delay) * 10u;
}

CPictureEx::~CPictureEx() { Unload(); }

bool CPictureEx::LoadFromResource(int id, const char* type) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!plat::FindModuleResource(id, type, data, size)) return false;
  // A copy, as the resource itself is read-only module memory.
  const std::vector<std::uint8_t> block(data, data + size);
  return LoadFromMemory(block.data(), block.size());
}

bool CPictureEx::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  Unload();
  if (data == nullptr || size == 0) return false;
  if (size < 3 || std::memcmp(data, "GIF", 3) != 0) return LoadSinglePicture(data, size, false);

  m_isGif = true;
  if (size < 13) {
    Unload();
    return false;
  }
  m_pictureSize[0] = Le16(data + 6);
  m_pictureSize[1] = Le16(data + 8);
  m_tableSize = GifWalk::TableSize(data[10]);
  // The loader would make a screen of this size for every frame: a size that
  // no canvas can have is refused before anything is decoded.
  if (m_pictureSize[0] == 0 || m_pictureSize[1] == 0 ||
      static_cast<std::size_t>(m_pictureSize[0]) * static_cast<std::size_t>(m_pictureSize[1]) > Canvas::kMaxPixels) {
    Unload();
    return false;
  }

  GifWalk walk(data, size, m_tableSize);
  std::size_t count = 0;
  while (walk.SkipGraphicBlock()) ++count;
  if (count == 0) {
    Unload();
    return false;
  }
  if (count == 1) {
    if (!LoadSinglePicture(data, size, true)) {
      Unload();
      return false;
    }
    return true;
  }

  walk.Rewind();
  std::size_t decodedPixels = 0;
  GifFrameCut cut;
  while (walk.ExtractFrame(cut)) {
    FrameInfo f;
    plat::DecodedPicture decoded;
    // A frame that the loader refuses is left out of the animation.
    if (!plat::DecodePicture(cut.file.data(), cut.file.size(), decoded)) continue;
    decodedPixels += decoded.pixels.size();
    if (decodedPixels > kMaxDecodedPixels) break;
    if (cut.hasArea) {
      f.x = cut.x;
      f.y = cut.y;
      f.width = cut.width;
      f.height = cut.height;
    } else {
      // A plain text frame gives no area: it is taken to cover the screen.
      f.width = m_pictureSize[0];
      f.height = m_pictureSize[1];
    }
    f.picture = FrameArea(std::move(decoded), m_pictureSize[0], m_pictureSize[1], f.x, f.y, f.width, f.height);
    f.delay = cut.delay;
    f.disposal = cut.disposal;
    m_frames.push_back(std::move(f));
  }
  if (m_frames.empty() || !PrepareCanvas(m_pictureSize[0], m_pictureSize[1])) {
    Unload();
    return false;
  }
  return true;
}

bool CPictureEx::LoadSinglePicture(const std::uint8_t* data, std::size_t size, bool keepSize) {
  plat::DecodedPicture decoded;
  if (!plat::DecodePicture(data, size, decoded)) {
    Unload();
    return false;
  }
  if (!keepSize) {
    m_pictureSize[0] = decoded.width;
    m_pictureSize[1] = decoded.height;
  }
  m_picture = std::move(decoded);
  m_hasPicture = true;
  if (!PrepareCanvas(m_pictureSize[0], m_pictureSize[1])) {
    Unload();
    return false;
  }
  return true;
}

bool CPictureEx::PrepareCanvas(int width, int height) {
  {
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    if (!m_canvas.Create(width, height)) return false;
    m_background = m_window ? m_window->SystemColour(kColorBtnFace) : Rgb{240, 240, 240};
    const Rgb menu = m_window ? m_window->SystemColour(kColorMenu) : Rgb{240, 240, 240};
    m_canvas.Fill(0, 0, width, height, ToArgb(menu));
  }
  if (m_window) m_window->Resize(width, height);
  m_ready = true;
  return true;
}

bool CPictureEx::Draw() {
  if (!m_ready) return false;
  if (IsAnimated()) {
    if (m_thread.joinable()) return true;
    m_thread = std::thread([this] { AnimationLoop(); });
    return true;
  }
  if (!m_hasPicture) return false;
  {
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    m_canvas.Render(m_picture, 0, 0, m_pictureSize[0], m_pictureSize[1]);
  }
  if (m_window) m_window->Invalidate();
  return true;
}

void CPictureEx::Dispose(const FrameInfo& f) {
  if (f.disposal == 2) {
    m_canvas.Fill(f.x, f.y, f.width, f.height, ToArgb(m_background));
  } else if (f.disposal == 3 && !m_saved.Empty()) {
    m_canvas.Copy(m_saved, 0, 0, m_saved.Width(), m_saved.Height(), m_savedAt[0], m_savedAt[1]);
    m_saved.Release();
  }
}

void CPictureEx::AnimationLoop() {
  m_playing = true;
  if (m_currentFrame < m_frames.size()) {
    // The frame that was showing when an earlier animation stopped.
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    Dispose(m_frames[m_currentFrame]);
  }
  while (!m_stopRequested) {
    const FrameInfo& f = m_frames[m_currentFrame];
    {
      std::lock_guard<std::mutex> lock(m_canvasMutex);
      if (f.disposal == 3) {
        // Only the part of the area that lies on the canvas can be restored.
        const int x0 = std::max(f.x, 0);
        const int y0 = std::max(f.y, 0);
        const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(f.x) + f.width, m_canvas.Width()));
        const int y1 =
            static_cast<int>(std::min<long long>(static_cast<long long>(f.y) + f.height, m_canvas.Height()));
        m_saved.Release();
        if (x1 > x0 && y1 > y0 && m_saved.Create(x1 - x0, y1 - y0)) {
          m_saved.Copy(m_canvas, x0, y0, x1 - x0, y1 - y0, 0, 0);
          m_savedAt[0] = x0;
          m_savedAt[1] = y0;
        }
      }
      m_canvas.Render(f.picture, f.x, f.y, f.width, f.height);
    }
    if (m_window) m_window->Invalidate();
    if (m_stopRequested) break;
    const std::uint32_t wait = FrameWaitMs(f.delay);
    if (m_observer) m_observer(m_currentFrame, wait);
    m_stopEvent.WaitFor(wait);
    if (m_stopRequested) break;
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    Dispose(f);
    if (++m_currentFrame >= m_frames.size()) {
      m_currentFrame = 0;
      m_canvas.Fill(0, 0, m_canvas.Width(), m_canvas.Height(), ToArgb(m_background));
    }
  }
  m_playing = false;
}

void CPictureEx::Paint(const std::function<void(const Canvas&)>& copy) {
  std::lock_guard<std::mutex> lock(m_canvasMutex);
  if (!m_canvas.Empty()) copy(m_canvas);
}

void CPictureEx::Stop() {
  m_playing = false;
  m_stopRequested = true;
  m_stopEvent.Set();
  // The loop waits nowhere but on the event, so it ends at once: joined,
  // never left running against a control that is about to go.
  if (m_thread.joinable()) m_thread.join();
  m_stopEvent.Reset();
  m_stopRequested = false;
}

void CPictureEx::Unload() {
  Stop();
  m_frames.clear();
  m_picture = {};
  m_hasPicture = false;
  {
    std::lock_guard<std::mutex> lock(m_canvasMutex);
    m_canvas.Release();
    m_saved.Release();
  }
  m_pictureSize[0] = m_pictureSize[1] = 0;
  m_background = Rgb{255, 255, 255};
  m_isGif = false;
  m_tableSize = 0;
  m_currentFrame = 0;
  m_ready = false;
}

}  // namespace ui
