// The element's own window on X11 (the test runs under Xvfb): the host asks
// whether the module needs XEmbed, hands it a socket as a Firefox-family
// browser does, and the module's plug shows the framed box with the user
// agent, or "foo", in its middle; destroying the element takes the plug out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/host/np_host.h"
#include "tests/host/xembed_socket.h"
#include "tests/linux/x11_shot.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 40;

TEST(ElementWindow, TheSocketShowsTheFramedUserAgentUntilTheElementGoes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const struct {
    std::string userAgent;
    const char* artefact;
    int minWidth;  // of the text, in pixels
    int maxWidth;
  } cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64; rv:52.0) Gecko/20100101 Firefox/52.0", "element-window-linux", 150, 298},
      {"", "element-window-foo", 10, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.artefact);
    auto browser = nphost::Browser::Load(LUMO_MODULE_PATH, /*headless=*/false);
    ASSERT_TRUE(browser);
    browser->SetUserAgent(c.userAgent);
    ASSERT_EQ(browser->Start(), NPERR_NO_ERROR);
    auto page = browser->OpenPage("https://webatm.test.example/atm/");
    nphost::Instance& element = page->AddElement();
    NPBool xembed = 0;
    ASSERT_EQ(element.GetValue(NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
    ASSERT_EQ(xembed, 1);

    auto socket = nphost::XEmbedSocket::Create(kWidth, kHeight);
    ASSERT_TRUE(socket);
    ASSERT_EQ(element.SetWindow(socket->WindowId()), NPERR_NO_ERROR);
    socket->Pump(600);
    EXPECT_TRUE(socket->HasPlug());

    int x = 0;
    int y = 0;
    socket->ScreenOrigin(x, y);
    shot::Image image;
    ASSERT_TRUE(shot::GrabScreen(x, y, kWidth, kHeight, image));
    shot::Save(image, c.artefact);
    const ui::Rgb black{0, 0, 0};
    // The one-pixel frame all round, white inside it.
    EXPECT_EQ(image.Count(black, 0, 0, kWidth, 1), kWidth);
    EXPECT_EQ(image.Count(black, 0, kHeight - 1, kWidth, kHeight), kWidth);
    EXPECT_EQ(image.Count(black, 0, 0, 1, kHeight), kHeight);
    EXPECT_EQ(image.Count(black, kWidth - 1, 0, kWidth, kHeight), kHeight);
    EXPECT_EQ(image.At(3, 3), (ui::Rgb{255, 255, 255}));
    // The text: dark pixels in a band centred both ways.
    int left = kWidth;
    int right = 0;
    int top = kHeight;
    int bottom = 0;
    for (int py = 2; py < kHeight - 2; ++py)
      for (int px = 2; px < kWidth - 2; ++px) {
        const ui::Rgb p = image.At(px, py);
        if (p.r + p.g + p.b > 300) continue;
        left = std::min(left, px);
        right = std::max(right, px);
        top = std::min(top, py);
        bottom = std::max(bottom, py);
      }
    ASSERT_LT(left, right) << "some text is drawn";
    EXPECT_GE(right - left, c.minWidth);
    EXPECT_LE(right - left, c.maxWidth);
    EXPECT_LE(std::abs((left + right) - kWidth), 4) << "centred across";
    EXPECT_LE(std::abs((top + bottom) - kHeight), 6) << "centred down";

    EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
    socket->Pump(300);
    EXPECT_FALSE(socket->HasPlug()) << "the plug is gone with the element";
  }
}

}  // namespace
