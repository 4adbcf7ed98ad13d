// The Win32 seams on the real system: code page 950 conversion through
// WideCharToMultiByte and the message box.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

TEST(Win32CodePage, ConvertsOneUnitAtATime) {
  const struct {
    char16_t unit;
    std::string big5;
  } cases[] = {
      {u'中', "\xA4\xA4"},
      {u'文', "\xA4\xE5"},
      {u'A', "A"},
      {u'！', "\xA1\x49"},
      {u'€', "\xA3\xE1"},
      {u'한', " "},     // no Big5 form: the default character
      {0xD800, " "},    // a lone surrogate
      {u'Ł', " "},
      // The system's best-fit mapping gives Latin-1 letters their ASCII base.
      {u'é', "e"},
  };
  for (const auto& c : cases) {
    char out[2] = {'\x7F', '\x7F'};
    const std::size_t n = plat::Utf16UnitToCp950(c.unit, out);
    EXPECT_EQ(std::string(out, n), c.big5) << "U+" << std::hex << static_cast<unsigned>(c.unit);
  }
}

TEST(Win32System, TheTestSystemIsTraditionalChinese) {
  // The message boxes and dialogs take code page 950 text as the system's
  // ANSI text: the tests run where that holds, as the users' systems do.
  EXPECT_EQ(GetACP(), 950u);
}

// What a watcher thread saw of the message box before it pressed OK.
struct SeenBox {
  std::wstring caption;
  std::wstring text;
  bool okButton = false;
  bool cancelButton = false;
  bool exclamationIcon = false;
};

BOOL CALLBACK FindIcon(HWND child, LPARAM param) {
  auto* seen = reinterpret_cast<SeenBox*>(param);
  const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  if (icon != nullptr && icon == LoadIconA(nullptr, IDI_EXCLAMATION)) seen->exclamationIcon = true;
  return TRUE;
}

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring(cls) != L"#32770") return TRUE;
  auto* seen = reinterpret_cast<SeenBox*>(param);
  wchar_t text[128] = {};
  GetWindowTextW(window, text, 128);
  seen->caption = text;
  GetDlgItemTextW(window, 0xFFFF, text, 128);
  seen->text = text;
  seen->okButton = GetDlgItem(window, IDOK) != nullptr;
  seen->cancelButton = GetDlgItem(window, IDCANCEL) != nullptr;
  EnumChildWindows(window, FindIcon, param);
  PostMessageW(window, WM_COMMAND, IDOK, 0);
  return FALSE;
}

TEST(Win32System, MessageBoxShowsBig5TextsWithOneOkButton) {
  SeenBox seen;
  const DWORD boxThread = GetCurrentThreadId();
  std::atomic<bool> found{false};
  std::thread watcher([&] {
    for (int i = 0; i < 500 && !found; ++i) {
      if (!EnumThreadWindows(boxThread, FindBox, reinterpret_cast<LPARAM>(&seen))) found = true;
      Sleep(10);
    }
  });
  // "非法存取！ 交易取消！" and "警告訊息" in code page 950.
  const int answer = plat::ShowMessageBox("\xAB\x44\xAA\x6B\xA6\x73\xA8\xFA\xA1\x49\x20\xA5\xE6\xA9\xF6\xA8\xFA\xAE\xF8\xA1\x49",
                                          "\xC4\xB5\xA7\x69\xB0\x54\xAE\xA7",
                                          plat::kMbOk | plat::kMbIconExclamation);
  watcher.join();
  ASSERT_TRUE(found) << "no message box appeared";
  EXPECT_EQ(answer, plat::kIdOk);
  EXPECT_EQ(seen.caption, L"\x8B66\x544A\x8A0A\x606F");
  EXPECT_EQ(seen.text, L"\x975E\x6CD5\x5B58\x53D6\xFF01 \x4EA4\x6613\x53D6\x6D88\xFF01");
  EXPECT_TRUE(seen.okButton);
  EXPECT_FALSE(seen.cancelButton);
  EXPECT_TRUE(seen.exclamationIcon);
}

}  // namespace
