// The Linux message box on a real display (the test runs under Xvfb): it
// shows the code page 950 texts as a warning with one OK button and returns
// when the user answers it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/host/np_host.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Plays the user: finds the box by its caption, reads the caption back and
// answers with Enter. No window manager runs, so it focuses the box itself.
std::thread AnswerTheBox(std::string& title) {
  return std::thread([&title] {
    // Finds the box by its caption, reads it back, and answers with Enter.
    const std::string id = Shell("timeout 20 xdotool search --sync --onlyvisible --name '警告訊息' | head -1");
    if (id.empty()) return;
    title = Shell("xdotool getwindowname " + id);
    Shell("xdotool windowfocus --sync " + id + " key Return");
  });
}

TEST(LinuxMessageBox, ShowsTheWarningAndReturnsWhenAnswered) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // "非法存取！ 交易取消！" and "警告訊息" in code page 950.
  const std::string text = "\xAB\x44\xAA\x6B\xA6\x73\xA8\xFA\xA1\x49\x20\xA5\xE6\xA9\xF6\xA8\xFA\xAE\xF8\xA1\x49";
  const std::string caption = "\xC4\xB5\xA7\x69\xB0\x54\xAE\xA7";
  std::string title;
  std::thread user = AnswerTheBox(title);
  const int answer = plat::ShowMessageBox(text, caption, plat::kMbOk | plat::kMbIconExclamation);
  user.join();
  EXPECT_EQ(answer, plat::kIdOk);
  EXPECT_EQ(title, "警告訊息");
}

TEST(LinuxMessageBox, ARefusedPageSeesTheWarningBeforeItsAnswer) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  std::string title;
  int answer = 0;
  {
    auto browser = nphost::Browser::Load(LUMO_MODULE_PATH, /*headless=*/false);
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->Start(), NPERR_NO_ERROR);
    auto page = browser->OpenPage("https://webatm.example.net/atm/");
    auto object = page->AddElement().Scriptable();
    std::thread user = AnswerTheBox(title);
    const nphost::JsValue r = object->Invoke("ConnectCard", {nphost::JsValue::Str("Some Reader 00 00")});
    user.join();
    answer = r.type == nphost::JsValue::Type::Int ? r.i : 0;
  }
  EXPECT_EQ(title, "警告訊息");
  EXPECT_EQ(answer, 0x1601);
}

TEST(LinuxMessageBox, WithoutADisplayNothingIsShown) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(plat::ShowMessageBox("x", "y", plat::kMbOk), plat::kIdOk);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
