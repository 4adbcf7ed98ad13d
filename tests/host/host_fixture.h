// GoogleTest fixture around the test host: a browser with the module loaded
// and started, a page at a given address; at the end every page is closed and
// the browser's accounting must balance.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/host/box_presser.h"
#include "tests/host/np_host.h"

// For a test written against the repository's test deployment (its origin
// https://webatm.test.example or its published keys): under a bank's own
// deployment it is skipped with the reason, and every other test runs.
#define LUMO_NEEDS_TEST_DEPLOYMENT()                                                                   \
  if (!LUMO_BUILT_WITH_TEST_DEPLOYMENT)                                                                \
  GTEST_SKIP() << "written for the repository's test deployment (https://webatm.test.example); this " \
                  "module is sealed with another"

namespace nphost {

class ModuleTest : public ::testing::Test {
 protected:
  // The module file under test; the build names it.
  static std::string ModulePath();

  void SetUp() override {
    boxes = std::make_unique<BoxPresser>();
    browser = LoadBrowser();
    ASSERT_NE(browser, nullptr) << "cannot load " << ModulePath();
    ASSERT_EQ(browser->Start(), NPERR_NO_ERROR);
  }

  void TearDown() override {
    objects.clear();
    pages.clear();
    if (browser) {
      EXPECT_EQ(browser->Problems(), "");
    }
    browser.reset();
    boxes.reset();
  }

  virtual std::unique_ptr<Browser> LoadBrowser() { return Browser::Load(ModulePath()); }

  // By default a page the built module's deployment admits.
  Page& OpenPage(std::optional<std::string> href = std::string(LUMO_ADMITTED_PAGE)) {
    pages.push_back(browser->OpenPage(std::move(href)));
    return *pages.back();
  }

  // A page with one element and that element's script object.
  ScriptObject& ElementObject() {
    Page& page = OpenPage();
    Instance& element = page.AddElement();
    objects.push_back(element.Scriptable());
    return *objects.back();
  }

  std::unique_ptr<BoxPresser> boxes;  // a refused page's warning box waits for no one
  std::unique_ptr<Browser> browser;
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::unique_ptr<ScriptObject>> objects;  // released before the pages
};

}  // namespace nphost
