// The element's window under the real module: while attached, the module's
// procedure frames it and draws the browser's user agent in the middle;
// the window's own procedure gets nothing until the element is destroyed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/screenshot.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 40;

int g_ownMessages = 0;  // messages that reached the window's own procedure

LRESULT CALLBACK OwnProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ++g_ownMessages;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The client area as pixels after a full repaint.
std::vector<COLORREF> Repaint(HWND hwnd) {
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  std::vector<COLORREF> pixels;
  HDC dc = GetDC(hwnd);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.push_back(GetPixel(dc, x, y));
  ReleaseDC(hwnd, dc);
  return pixels;
}

// What the framed text should look like: drawn the same way on a bitmap.
std::vector<COLORREF> Expected(HWND like, const char* text) {
  HDC windowDc = GetDC(like);
  HDC dc = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, kWidth, kHeight);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT rc{0, 0, kWidth, kHeight};
  FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  DrawTextA(dc, text, -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(like, windowDc);
  return pixels;
}

// Pixels that differ, and the first of them, for a short failure message.
::testing::AssertionResult SamePixels(const std::vector<COLORREF>& got, const std::vector<COLORREF>& want) {
  int differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i] && differing++ == 0) first = i;
  }
  if (differing == 0 && got.size() == want.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ, the first at x=" << first % kWidth
                                       << " y=" << first / kWidth;
}

// The window's pixels as a test artefact; the path written.
std::string SavePicture(const std::vector<COLORREF>& pixels, const std::string& name) {
  shot::Image image;
  image.width = kWidth;
  image.height = kHeight;
  for (COLORREF c : pixels) {
    image.pixels.push_back((static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                           (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c));
  }
  return shot::Save(image, name);
}

int DarkPixels(const std::vector<COLORREF>& pixels) {
  int n = 0;
  for (int y = 1; y < kHeight - 1; ++y)
    for (int x = 1; x < kWidth - 1; ++x) n += pixels[static_cast<std::size_t>(y * kWidth + x)] == RGB(0, 0, 0);
  return n;
}

class ElementWindowTest : public nphost::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "LumoTestElement";
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                           nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    UpdateWindow(hwnd);
  }
  void TearDown() override {
    ModuleTest::TearDown();
    if (hwnd) DestroyWindow(hwnd);
  }

  HMODULE ModuleOf(LONG_PTR address) {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(address), &m);
    return m;
  }

  HWND hwnd = nullptr;
};

TEST_F(ElementWindowTest, AttachedWindowShowsTheFramedUserAgentAndDetachRestoresIt) {
  const struct {
    std::string userAgent;
    const char* shown;
    const char* artefact;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 6.1; rv:52.0) Gecko Firefox/52.0", "Mozilla/5.0 (Windows NT 6.1; rv:52.0) Gecko Firefox/52.0",
       "element-window-win32"},
      {"", "foo", "element-window-win32-foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    browser->SetUserAgent(c.userAgent);
    nphost::Page& page = OpenPage();
    nphost::Instance& element = page.AddElement();
    g_ownMessages = 0;
    ASSERT_EQ(element.SetWindow(hwnd), NPERR_NO_ERROR);

    const LONG_PTR procedure = GetWindowLongPtrA(hwnd, GWLP_WNDPROC);
    EXPECT_NE(procedure, reinterpret_cast<LONG_PTR>(&OwnProc));
    HMODULE plugin = GetModuleHandleA("npLumoBWebATM.dll");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(ModuleOf(procedure), plugin) << "the module's own procedure";

    const std::vector<COLORREF> expected = Expected(hwnd, c.shown);
    ASSERT_GT(DarkPixels(expected), 0) << "the text draws something";
    const std::vector<COLORREF> shown = Repaint(hwnd);
    const std::string saved = SavePicture(shown, c.artefact);
    EXPECT_FALSE(saved.empty());
    std::printf("picture: %s\n", saved.c_str());
    EXPECT_TRUE(SamePixels(shown, expected));
    EXPECT_EQ(g_ownMessages, 0) << "the replaced procedure is never called";

    EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&OwnProc));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0) << "no pointer to the freed instance is left";
    SendMessageA(hwnd, WM_NULL, 0, 0);
    EXPECT_EQ(g_ownMessages, 1);
  }
}

}  // namespace
