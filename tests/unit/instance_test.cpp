// Instance construction and the module-wide values it writes, with the glue
// linked into the test and the headless platform behind it.
#include <cstring>

#include "platform/headless.h"
#include "plugin/browser.h"
#include "plugin/instance.h"
#include "plugin/script_object.h"
#include "tests/host/host_fixture.h"
#include "tests/host/linked_module.h"
#include "ui/module_flags.h"


std::string nphost::ModuleTest::ModulePath() { return "(linked in)"; }

namespace {

class InstanceTest : public nphost::ModuleTest {
 protected:
  std::unique_ptr<nphost::Browser> LoadBrowser() override {
    plat::headless::Reset();
    ui::g_clickPollingEnabled = false;
    return nphost::Browser::FromEntryPoints(nphost::LinkedEntryPoints());
  }
  static plugin::PluginInstance& Of(nphost::Instance& i) {
    return *static_cast<plugin::PluginInstance*>(i.Npp()->pdata);
  }
};

TEST_F(InstanceTest, OnlyTheFortyEntriesUpToSetExceptionAreCopied) {
  NPNetscapeFuncs funcs = browser->MakeBrowserFuncs();
  funcs.enumerate = reinterpret_cast<NPN_EnumerateProcPtr>(1);
  funcs.construct = reinterpret_cast<NPN_ConstructProcPtr>(1);
  NPPluginFuncs p{};
  p.size = sizeof p;
  ASSERT_EQ(browser->CallInitialize(&funcs, &p), NPERR_NO_ERROR);
  EXPECT_EQ(plugin::g_browserFuncs.size, funcs.size);
  EXPECT_EQ(plugin::g_browserFuncs.version, funcs.version);
  EXPECT_EQ(plugin::g_browserFuncs.setexception, funcs.setexception);
  EXPECT_EQ(plugin::g_browserFuncs.uagent, funcs.uagent);
  EXPECT_EQ(plugin::g_browserFuncs.enumerate, nullptr);
  EXPECT_EQ(plugin::g_browserFuncs.construct, nullptr);
}

TEST_F(InstanceTest, EachInstanceKeepsItsOwnPageAddressAsTheBrowserGaveIt) {
  LUMO_NEEDS_TEST_DEPLOYMENT();
  const std::string bank = "https://webatm.test.example/atm/index.html";
  const std::string longAddress = bank + "?" + std::string(300, 'a');
  const std::string raw = std::string("https://webatm.test.example\0.evil.example/", 43) + "\xE4\xB8\xAD";
  auto& first = OpenPage(bank).AddElement();
  auto& second = OpenPage(raw).AddElement();
  auto& third = OpenPage(longAddress).AddElement();
  auto& fourth = OpenPage(std::nullopt).AddElement();
  EXPECT_EQ(Of(first).PageAddress(), bank) << "a newer instance changes nothing of an older one";
  EXPECT_EQ(Of(second).PageAddress(), raw) << "the bytes, NUL and all, unconverted";
  EXPECT_EQ(Of(third).PageAddress(), longAddress) << "not cut";
  EXPECT_EQ(Of(fourth).PageAddress(), "") << "no location: empty";
  EXPECT_EQ(Of(first).Admission(), script::PageAdmission::Admitted);
  EXPECT_EQ(Of(second).Admission(), script::PageAdmission::Refused);
  EXPECT_EQ(Of(third).Admission(), script::PageAdmission::Admitted);
  EXPECT_EQ(Of(fourth).Admission(), script::PageAdmission::Refused);
}

TEST_F(InstanceTest, UserAgentIsCutAndFooWhenEmpty) {
  browser->SetUserAgent(std::string(200, 'u'));
  auto& first = OpenPage().AddElement();
  EXPECT_EQ(std::string(Of(first).UserAgent()), std::string(127, 'u'));

  browser->SetUserAgent("");
  auto& second = OpenPage().AddElement();
  EXPECT_STREQ(Of(second).UserAgent(), "");
  EXPECT_STREQ(Of(second).WindowText(), "foo");
}

TEST_F(InstanceTest, PluginObjStateIsItsOwn) {
  nphost::Page& page = OpenPage();
  auto element = page.AddElement().Scriptable();
  auto pluginobj = page.WindowObject("pluginobj");
  ASSERT_TRUE(element && pluginobj);
  static_cast<plugin::ScriptablePluginObject*>(static_cast<plugin::ScriptablePluginObjectBase*>(element->Raw()))->Registers().m_lastError = 42;
  EXPECT_TRUE(element->Invoke("GetLastError").IsInt(42));
  EXPECT_TRUE(pluginobj->Invoke("GetLastError").IsInt(0));
}

TEST_F(InstanceTest, AttachAndDetachGoThroughTheWindowSeam) {
  auto& element = OpenPage().AddElement();
  int window = 0;
  ASSERT_EQ(element.SetWindow(&window), NPERR_NO_ERROR);
  const auto& seam = plat::headless::Get();
  ASSERT_EQ(seam.attached.size(), 1u);
  EXPECT_EQ(seam.attached[0].window, &window);
  EXPECT_EQ(seam.attached[0].client, &Of(element));
  EXPECT_TRUE(Of(element).Attached());

  int other = 0;
  element.SetWindow(&other);
  EXPECT_EQ(seam.attached.size(), 1u) << "a second window changes nothing";

  element.Destroy();
  EXPECT_TRUE(seam.attached.empty());
  EXPECT_EQ(seam.detachCount, 1);

  OpenPage().AddElement().Destroy();
  EXPECT_EQ(seam.detachCount, 1) << "nothing to restore without a window";
}

struct PollingCase {
  const char* userAgent;
  bool hasVersion;
  std::uint32_t major, minor;
  bool flag;
};

TEST_F(InstanceTest, ClickPollingFollowsBrowserAndSystem) {
  const PollingCase cases[] = {
      {"Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0", true, 6, 1, 1},
      {"Mozilla/5.0 (Windows NT 6.0; rv:2.0) Gecko/20100101 Firefox/4.0", true, 6, 0, 0},
      {"Mozilla/5.0 (Windows NT 6.1) Gecko/20101203 Firefox/3.6.13", true, 6, 1, 0},
      {"Mozilla/5.0 (Windows NT 6.1) Gecko/20101203 Firefox/3.6.13", true, 10, 0, 0},
      {"Mozilla/5.0 (Windows NT 6.2) Gecko FIREFOX/10.0", true, 6, 2, 1},
      {"Mozilla/5.0 (Windows NT 10.0) Firefox/52.0", true, 10, 0, 1},
      {"Mozilla/5.0 (Windows NT 5.1) Firefox/52.0", true, 5, 1, 0},
      {"Mozilla/5.0 (Windows NT 6.1) Firefox/52.0", false, 0, 0, 0},
      {"Mozilla/5.0 (Windows NT 6.1) Chrome/90.0 Safari/537.36", true, 6, 1, 0},
      {"Mozilla/5.0 Firefox", true, 6, 1, 0},
      {"Mozilla/5.0 Firefox/", true, 6, 1, 0},
      {"Mozilla/5.0 Firefox/abc", true, 6, 1, 0},
      {"Mozilla/5.0 Firefox/52", true, 6, 1, 0},  // no "." after the digits
      {"Mozilla/5.0 Firefox/v52.0", true, 6, 1, 1},
      {"Mozilla/5.0 Firefox/99999999999999999999.0", true, 6, 1, 1},
  };
  for (const PollingCase& c : cases) {
    auto& s = plat::headless::Get();
    s.hasSystemVersion = c.hasVersion;
    s.systemMajor = c.major;
    s.systemMinor = c.minor;
    EXPECT_EQ(plugin::ComputeClickPolling(c.userAgent), c.flag) << c.userAgent << " on " << c.major << "." << c.minor;
  }
}

TEST_F(InstanceTest, EveryNewInstanceSetsTheFlag) {
  auto& s = plat::headless::Get();
  s.hasSystemVersion = true;
  s.systemMajor = 6;
  s.systemMinor = 1;
  browser->SetUserAgent("Mozilla/5.0 (Windows NT 6.1) Firefox/4.0");
  OpenPage().AddElement();
  EXPECT_TRUE(ui::g_clickPollingEnabled);
  browser->SetUserAgent("Mozilla/5.0 (Windows NT 6.1) Firefox/3.0");
  OpenPage().AddElement();
  EXPECT_FALSE(ui::g_clickPollingEnabled);
  // An empty user agent runs no test: the flag stays as it was.
  ui::g_clickPollingEnabled = true;
  browser->SetUserAgent("");
  OpenPage().AddElement();
  EXPECT_TRUE(ui::g_clickPollingEnabled);
}

}  // namespace
