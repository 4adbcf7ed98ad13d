// The picture control: shows a picture that the system's loader reads, and a
// GIF with several images as an animation played by a thread of its own with
// the delays and disposal methods of the file. It paints from an off-screen
// canvas that the animation thread draws into; the two sides take turns.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/picture.h"
#include "ui/canvas.h"
#include "ui/colour.h"

namespace ui {

// The control's window as the picture control needs it.
class PictureWindow {
 public:
  virtual ~PictureWindow() = default;
  // The control's new size; its place and z-order stay.
  virtual void Resize(int width, int height) = 0;
  // Asks for a repaint without erasing; called from the animation thread too.
  virtual void Invalidate() = 0;
  virtual Rgb SystemColour(int index) const = 0;
};

// A manual-reset event.
class StopEvent {
 public:
  void Set();
  void Reset();
  // True when the event was set within the time.
  bool WaitFor(std::uint32_t milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
};

class CPictureEx {
 public:
  struct FrameInfo {
    plat::DecodedPicture picture;  // the frame's own area
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    std::int32_t delay = -1;  // hundredths of a second; -1 without a graphic control extension
    std::uint32_t disposal = 0;
  };

  // The wait after a frame: delay × 10 ms from 5 hundredths on, 100 ms for a
  // shorter delay and for a frame without a graphic control extension.
  static std::uint32_t FrameWaitMs(std::int32_t delay);

  // Told about every frame once it is on the canvas, before the wait that
  // follows it (on the animation thread).
  using FrameObserver = std::function<void(std::size_t frame, std::uint32_t waitMs)>;

  CPictureEx() = default;
  ~CPictureEx();
  CPictureEx(const CPictureEx&) = delete;
  CPictureEx& operator=(const CPictureEx&) = delete;

  // Binds the control to its window (the window outlives the binding).
  void Attach(PictureWindow* window) { m_window = window; }

  // The picture resource of the module by number and type.
  bool LoadFromResource(int id, const char* type);
  // The bytes are only read during the call.
  bool LoadFromMemory(const std::uint8_t* data, std::size_t size);
  bool Draw();
  void Stop();
  void Unload();
  bool IsAnimated() const { return m_isGif && m_frames.size() >= 2; }

  // Window destruction: the animation ends before the window goes.
  void OnDestroy() { Stop(); }
  // Painting: the canvas, whole, while the animation thread keeps off it.
  void Paint(const std::function<void(const Canvas&)>& copy);

  // Observation.
  int Width() const { return m_pictureSize[0]; }
  int Height() const { return m_pictureSize[1]; }
  const std::vector<FrameInfo>& Frames() const { return m_frames; }
  bool Ready() const { return m_ready; }
  bool Playing() const { return m_playing; }
  Rgb Background() const { return m_background; }

  // Set before Draw; tests watch the animation through it.
  void SetFrameObserver(FrameObserver observer) { m_observer = std::move(observer); }

 private:
  bool PrepareCanvas(int width, int height);
  bool LoadSinglePicture(const std::uint8_t* data, std::size_t size, bool keepSize);
  void AnimationLoop();
  void Dispose(const FrameInfo& f);  // canvas lock held

  PictureWindow* m_window = nullptr;
  FrameObserver m_observer;
  std::vector<FrameInfo> m_frames;
  plat::DecodedPicture m_picture;
  bool m_hasPicture = false;
  int m_pictureSize[2] = {0, 0};
  Rgb m_background{255, 255, 255};
  bool m_isGif = false;
  std::size_t m_tableSize = 0;
  std::size_t m_currentFrame = 0;

  std::mutex m_canvasMutex;  // m_canvas and m_saved
  Canvas m_canvas;
  Canvas m_saved;
  int m_savedAt[2] = {0, 0};

  std::thread m_thread;
  StopEvent m_stopEvent;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_playing{false};
  bool m_ready = false;
};

}  // namespace ui
