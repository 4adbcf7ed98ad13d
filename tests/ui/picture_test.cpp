// The picture control on crafted GIFs, through the system's own picture
// loader: the block walk, the cut-out frames, loading, drawing and the
// animation with its delays and disposal methods.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/ui/gif_builder.h"
#include "ui/gif_walk.h"
#include "ui/picture_ex.h"

namespace {

using ui::Rgb;
using uitest::GifBuilder;

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kFace{10, 20, 30};  // the fake system's button face
constexpr Rgb kMenu{40, 50, 60};  // and its menu colour
const std::vector<Rgb> kPalette = {kRed, kGreen, kBlue, kYellow};

class FakeWindow : public ui::PictureWindow {
 public:
  void Resize(int width, int height) override { sizes.push_back({width, height}); }
  void Invalidate() override { ++invalidations; }
  Rgb SystemColour(int index) const override { return index == ui::kColorMenu ? kMenu : kFace; }

  std::vector<std::pair<int, int>> sizes;
  std::atomic<int> invalidations{0};
};

std::vector<Rgb> Snapshot(ui::CPictureEx& picture) {
  std::vector<Rgb> pixels;
  picture.Paint([&](const ui::Canvas& c) {
    for (std::uint32_t v : c.Pixels()) pixels.push_back(ui::FromArgb(v));
  });
  return pixels;
}

// Four frames on an 8 × 8 screen: red everywhere; green 4 × 4 at (2, 2),
// disposal 2; blue 2 × 2 at (0, 0) between a comment and an application
// extension, disposal 3; yellow at (7, 7) without a control extension.
std::vector<std::uint8_t> FourFrames(int delay0 = 0, int delay1 = 4, int delay2 = 50) {
  GifBuilder gif(8, 8, kPalette);
  gif.Application().Comment("before the first frame");
  gif.Control(delay0, 0).Image(0, 0, 8, 8, 0);
  gif.Control(delay1, 2).Image(2, 2, 4, 4, 1);
  gif.Control(delay2, 3).Comment("inside the run").Application().Image(0, 0, 2, 2, 2);
  gif.Image(7, 7, 1, 1, 3);
  return gif.Finish();
}

TEST(GifWalk, CutsEveryFrameOutWithItsOwnRun) {
  const std::vector<std::uint8_t> file = FourFrames();
  const std::size_t head = GifBuilder::kHeaderSize;
  ui::GifWalk walk(file.data(), file.size(), ui::GifWalk::TableSize(file[10]));
  ASSERT_EQ(walk.Start(), head);

  int count = 0;
  while (walk.SkipGraphicBlock()) ++count;
  EXPECT_EQ(count, 4);

  const struct {
    std::int32_t delay;
    std::uint32_t disposal;
    int x, y, w, h;
  } want[] = {{0, 0, 0, 0, 8, 8}, {4, 2, 2, 2, 4, 4}, {50, 3, 0, 0, 2, 2}, {-1, 0, 7, 7, 1, 1}};
  walk.Rewind();
  for (const auto& w : want) {
    SCOPED_TRACE(testing::Message() << "frame at " << w.x << "," << w.y);
    const std::size_t before = walk.Position();
    ui::GifFrameCut cut;
    ASSERT_TRUE(walk.ExtractFrame(cut));
    EXPECT_EQ(cut.delay, w.delay);
    EXPECT_EQ(cut.disposal, w.disposal);
    EXPECT_TRUE(cut.hasArea);
    EXPECT_EQ(cut.x, w.x);
    EXPECT_EQ(cut.y, w.y);
    EXPECT_EQ(cut.width, w.w);
    EXPECT_EQ(cut.height, w.h);
    // The file's head unchanged, then the run, then the trailer.
    ASSERT_GT(cut.file.size(), head + 1);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(head), cut.file.begin()));
    EXPECT_EQ(cut.file.back(), 0x3B);
    const std::size_t run = cut.file.size() - head - 1;
    EXPECT_LE(before + run, walk.Position());
    EXPECT_TRUE(std::equal(cut.file.begin() + static_cast<std::ptrdiff_t>(head), cut.file.end() - 1,
                           file.begin() + static_cast<std::ptrdiff_t>(walk.Position() - run)));
    // The run starts at the control extension, or at the image without one.
    EXPECT_EQ(cut.file[head], w.delay >= 0 ? 0x21 : 0x2C);
  }
  ui::GifFrameCut last;
  EXPECT_FALSE(walk.ExtractFrame(last)) << "the trailer ends the walk";
  EXPECT_TRUE(last.file.empty());
}

TEST(GifWalk, StopsAtBlocksItCannotPass) {
  const std::vector<Rgb> palette = kPalette;
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"no image at all", GifBuilder(8, 8, palette).Comment("only a comment").Finish()},
      {"unknown extension label", GifBuilder(8, 8, palette).Raw({0x21, 0x77, 0x00}).Image(0, 0, 1, 1, 0).Finish()},
      {"unknown block", GifBuilder(8, 8, palette).Raw({0x00}).Image(0, 0, 1, 1, 0).Finish()},
      {"control extension before the trailer", GifBuilder(8, 8, palette).Control(5, 0).Finish()},
      {"sub-block longer than the file", GifBuilder(8, 8, palette).Raw({0x21, 0xFE, 0xF0, 'x'}).Cut()},
      {"image descriptor cut short", GifBuilder(8, 8, palette).Raw({0x2C, 0, 0, 0}).Cut()},
      {"local table beyond the end", GifBuilder(8, 8, palette).Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 7}).Cut()},
      {"no screen descriptor", {'G', 'I', 'F', '8', '9', 'a', 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the file's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes = c.file;
    const std::size_t table = bytes.size() > 10 ? ui::GifWalk::TableSize(bytes[10]) : 0;
    ui::GifWalk walk(bytes.data(), bytes.size(), table);
    EXPECT_FALSE(walk.SkipGraphicBlock());
    walk.Rewind();
    ui::GifFrameCut cut;
    EXPECT_FALSE(walk.ExtractFrame(cut));
  }
}

TEST(GifWalk, PlainTextFrameHasNoArea) {
  GifBuilder gif(8, 8, kPalette);
  gif.Control(10, 1).PlainText("hello").Image(0, 0, 1, 1, 0);
  const std::vector<std::uint8_t> file = gif.Finish();
  ui::GifWalk walk(file.data(), file.size(), ui::GifWalk::TableSize(file[10]));
  ui::GifFrameCut cut;
  ASSERT_TRUE(walk.ExtractFrame(cut));
  EXPECT_FALSE(cut.hasArea);
  EXPECT_EQ(cut.delay, 10);
  EXPECT_EQ(cut.disposal, 1u);
  ASSERT_TRUE(walk.ExtractFrame(cut));
  EXPECT_TRUE(cut.hasArea);
  EXPECT_EQ(cut.delay, -1);
}

TEST(PictureControl, SingleImageIsRenderedOnceWithoutAThread) {
  GifBuilder gif(538, 160, kPalette);
  std::vector<std::uint8_t> indices(538 * 160, 0);
  for (int y = 0; y < 160; ++y)
    for (int x = 269; x < 538; ++x) indices[static_cast<std::size_t>(y * 538 + x)] = 2;
  gif.Comment("illustration").Image(0, 0, 538, 160, indices);
  const std::vector<std::uint8_t> file = gif.Finish();

  FakeWindow window;
  ui::CPictureEx picture;
  picture.Attach(&window);
  ASSERT_TRUE(picture.LoadFromMemory(file.data(), file.size()));
  EXPECT_FALSE(picture.IsAnimated());
  EXPECT_EQ(picture.Width(), 538);
  EXPECT_EQ(picture.Height(), 160);
  ASSERT_EQ(window.sizes.size(), 1u);
  EXPECT_EQ(window.sizes[0], std::make_pair(538, 160));
  EXPECT_EQ(picture.Background(), kFace);
  EXPECT_EQ(Snapshot(picture).front(), kMenu) << "a prepared canvas is cleared with the menu colour";

  ASSERT_TRUE(picture.Draw());
  EXPECT_FALSE(picture.Playing());
  EXPECT_EQ(window.invalidations, 1);
  const std::vector<Rgb> pixels = Snapshot(picture);
  ASSERT_EQ(pixels.size(), 538u * 160u);
  EXPECT_EQ(pixels[0], kRed);
  EXPECT_EQ(pixels[268], kRed);
  EXPECT_EQ(pixels[269], kBlue);
  EXPECT_EQ(pixels.back(), kBlue);
}

TEST(PictureControl, AnimationKeepsDelaysAndDisposesFrames) {
  const std::vector<std::uint8_t> file = FourFrames();
  FakeWindow window;
  ui::CPictureEx picture;
  picture.Attach(&window);
  ASSERT_TRUE(picture.LoadFromMemory(file.data(), file.size()));
  ASSERT_TRUE(picture.IsAnimated());
  ASSERT_EQ(picture.Frames().size(), 4u);
  EXPECT_EQ(picture.Frames()[1].width, 4);
  EXPECT_EQ(picture.Frames()[1].picture.width, 4) << "each frame keeps its own area";

  struct Seen {
    std::size_t frame;
    std::uint32_t wait;
    std::vector<Rgb> canvas;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> seen;
  picture.SetFrameObserver([&](std::size_t frame, std::uint32_t wait) {
    std::vector<Rgb> canvas = Snapshot(picture);
    std::lock_guard<std::mutex> lock(mutex);
    if (seen.size() < 5) seen.push_back({frame, wait, std::move(canvas)});
    cv.notify_all();
  });
  ASSERT_TRUE(picture.Draw());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= 5; }));
  }
  picture.Stop();
  EXPECT_FALSE(picture.Playing());

  const auto at = [](const std::vector<Rgb>& c, int x, int y) { return c[static_cast<std::size_t>(y * 8 + x)]; };
  // Delays 0 and 4 are shown for 100 ms, 50 for 500 ms, none for 100 ms.
  const std::size_t frames[] = {0, 1, 2, 3, 0};
  const std::uint32_t waits[] = {100, 100, 500, 100, 100};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].frame, frames[i]);
    EXPECT_EQ(seen[i].wait, waits[i]);
  }
  EXPECT_EQ(at(seen[0].canvas, 3, 3), kRed);
  EXPECT_EQ(at(seen[1].canvas, 3, 3), kGreen);
  EXPECT_EQ(at(seen[1].canvas, 1, 1), kRed);
  // Disposal 2: the green square gave way to the background.
  EXPECT_EQ(at(seen[2].canvas, 3, 3), kFace);
  EXPECT_EQ(at(seen[2].canvas, 0, 0), kBlue);
  EXPECT_EQ(at(seen[2].canvas, 6, 6), kRed);
  // Disposal 3: what was under the blue square came back.
  EXPECT_EQ(at(seen[3].canvas, 0, 0), kRed);
  EXPECT_EQ(at(seen[3].canvas, 1, 1), kRed);
  EXPECT_EQ(at(seen[3].canvas, 7, 7), kYellow);
  EXPECT_EQ(at(seen[3].canvas, 3, 3), kFace);
  // After the last frame the canvas was cleared: the first one alone shows.
  EXPECT_EQ(at(seen[4].canvas, 7, 7), kRed);
  EXPECT_EQ(at(seen[4].canvas, 3, 3), kRed);
}

TEST(PictureControl, StopEndsALongDelayAtOnceAndTheControlCanPlayAgain) {
  const std::vector<std::uint8_t> file = FourFrames(60000, 60000, 60000);  // ten minutes each
  FakeWindow window;
  ui::CPictureEx picture;
  picture.Attach(&window);
  ASSERT_TRUE(picture.LoadFromMemory(file.data(), file.size()));
  std::atomic<int> shown{0};
  picture.SetFrameObserver([&](std::size_t, std::uint32_t wait) {
    EXPECT_EQ(wait, 600000u);
    ++shown;
  });
  ASSERT_TRUE(picture.Draw());
  while (shown == 0) std::this_thread::yield();
  picture.Stop();  // a wait on the stop event: this returns long before ten minutes
  EXPECT_FALSE(picture.Playing());
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(picture.Draw());
  while (shown == 1) std::this_thread::yield();
  picture.Unload();
  EXPECT_FALSE(picture.Ready());
  EXPECT_TRUE(picture.Frames().empty());
  EXPECT_EQ(picture.Background(), (Rgb{255, 255, 255}));
}

// A bitmap header that announces 40000 × 40000 pixels and brings four bytes.
std::vector<std::uint8_t> HugeBitmap();

TEST(PictureControl, FilesThatCannotBeShownFailAndLeaveTheControlEmpty) {
  const std::vector<std::uint8_t> good = FourFrames();
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"a GIF without an image", GifBuilder(8, 8, kPalette).Comment("nothing").Finish()},
      {"a truncated animation", truncated},
      {"a truncated header", {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8}},
      {"no picture at all", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
      {"an empty screen", GifBuilder(0, 0, kPalette).Image(0, 0, 1, 1, 0).Finish()},
      {"a screen of four billion pixels", GifBuilder(65535, 65535, kPalette).Image(0, 0, 1, 1, 0).Finish()},
      {"a bitmap of a billion pixels", HugeBitmap()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = c.file;
    FakeWindow window;
    ui::CPictureEx picture;
    picture.Attach(&window);
    EXPECT_FALSE(picture.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(picture.Ready());
    EXPECT_FALSE(picture.Draw());
    EXPECT_TRUE(window.sizes.empty()) << "the window keeps its size";
    EXPECT_EQ(window.invalidations, 0);
  }
}

TEST(PictureControl, EveryPrefixOfAFileLoadsOrFailsWithinItsBytes) {
  const std::vector<std::uint8_t> good = FourFrames();
  for (std::size_t n = 0; n < good.size(); n += 7) {
    const std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    ui::CPictureEx picture;
    if (picture.LoadFromMemory(bytes.data(), bytes.size())) EXPECT_TRUE(picture.Ready());
  }
}

// A 24-bit Windows bitmap of 3 × 2 pixels, bottom row first.
std::vector<std::uint8_t> Bitmap() {
  std::vector<std::uint8_t> b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
                                 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Bottom row: blue blue blue; top row: red green red (BGR order, rows padded to 4 bytes).
  const std::uint8_t rows[] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  b.insert(b.end(), std::begin(rows), std::end(rows));
  return b;
}

std::vector<std::uint8_t> HugeBitmap() {
  std::vector<std::uint8_t> b = Bitmap();
  b.resize(58);
  b[18] = b[22] = 0x40;  // 0x9C40 = 40000
  b[19] = b[23] = 0x9C;
  return b;
}

TEST(PictureControl, BitmapIsLoadedByTheSystemLoaderAtItsPixelSize) {
  const std::vector<std::uint8_t> file = Bitmap();
  FakeWindow window;
  ui::CPictureEx picture;
  picture.Attach(&window);
  ASSERT_TRUE(picture.LoadFromMemory(file.data(), file.size()));
  EXPECT_FALSE(picture.IsAnimated());
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.Height(), 2);
  ASSERT_TRUE(picture.Draw());
  const std::vector<Rgb> pixels = Snapshot(picture);
  const std::vector<Rgb> want = {kRed, kGreen, kRed, kBlue, kBlue, kBlue};
  EXPECT_EQ(pixels, want);
}

TEST(PictureControl, IllustrationResourceIsOneImageOf538By160) {
  FakeWindow window;
  ui::CPictureEx picture;
  picture.Attach(&window);
  ASSERT_TRUE(picture.LoadFromResource(1001, "GIF"));
  EXPECT_FALSE(picture.IsAnimated());
  ASSERT_EQ(window.sizes.size(), 1u);
  EXPECT_EQ(window.sizes[0], std::make_pair(538, 160));
  ASSERT_TRUE(picture.Draw());
  EXPECT_FALSE(picture.Playing());
  EXPECT_FALSE(picture.LoadFromResource(1002, "GIF"));
  EXPECT_FALSE(picture.LoadFromResource(1001, "PNG"));
}

}  // namespace
