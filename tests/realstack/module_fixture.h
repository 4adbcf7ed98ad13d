// The built module in the test host on the private PC/SC stack: loaded
// headless, one element on a page the deployment admits, and its script
// object. At the end the browser's accounting must balance.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/crypto/admitted_page.h"
#include "tests/host/np_host.h"
#include "tests/realstack/fixture.h"

namespace realstack {

class ModuleOnStackTest : public RealStackTest {
 protected:
  void SetUp() override {
    RealStackTest::SetUp();
    if (HasFatalFailure()) return;
    m_browser = nphost::Browser::Load(LUMO_MODULE_PATH);
    ASSERT_NE(m_browser, nullptr);
    ASSERT_EQ(m_browser->Start(), NPERR_NO_ERROR);
    m_page = m_browser->OpenPage(crypto_test::AdmittedPageAddress());
    m_element = &m_page->AddElement();
    m_object = m_element->Scriptable();
    ASSERT_NE(m_object, nullptr);
  }
  void TearDown() override {
    m_object.reset();
    m_page.reset();
    if (m_browser) EXPECT_EQ(m_browser->Problems(), "");
    m_browser.reset();
    RealStackTest::TearDown();
  }
  nphost::JsValue Call(const std::string& method, const std::vector<nphost::JsValue>& args = {}) {
    return m_object->Invoke(method, args);
  }

  std::unique_ptr<nphost::Browser> m_browser;
  std::unique_ptr<nphost::Page> m_page;
  nphost::Instance* m_element = nullptr;
  std::unique_ptr<nphost::ScriptObject> m_object;
};

}  // namespace realstack
