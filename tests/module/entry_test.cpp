// The module's exports and NPP callbacks, driven through the test host.
#include <cstring>

#include "tests/host/host_fixture.h"

namespace {

using nphost::ModuleTest;

class EntryTest : public ModuleTest {};

TEST_F(EntryTest, PrefixSizesAreThoseOfThePointerSize) {
  EXPECT_EQ(kMinPluginFuncsSize, sizeof(void*) == 4 ? 60 : 120);
  EXPECT_EQ(kMinNetscapeFuncsSize, sizeof(void*) == 4 ? 184 : 368);
}

TEST_F(EntryTest, GetEntryPointsChecksTheTableSize) {
  EXPECT_EQ(browser->CallGetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

  NPPluginFuncs funcs;
  std::memset(&funcs, 0xAB, sizeof funcs);
  funcs.size = kMinPluginFuncsSize - 1;
  EXPECT_EQ(browser->CallGetEntryPoints(&funcs), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(funcs.version, 0xABAB) << "a refused table is left alone";

  funcs.size = kMinPluginFuncsSize;
  EXPECT_EQ(browser->CallGetEntryPoints(&funcs), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.size, kMinPluginFuncsSize);
  EXPECT_EQ(funcs.version, 22);
  EXPECT_EQ(funcs.javaClass, nullptr);
  EXPECT_NE(funcs.newp, nullptr);
  EXPECT_NE(funcs.setvalue, nullptr);
}

TEST_F(EntryTest, InitializeChecksVersionThenSize) {
  NPPluginFuncs plugin{};
  plugin.size = sizeof plugin;
  EXPECT_EQ(browser->CallInitialize(nullptr, &plugin), NPERR_INVALID_FUNCTABLE_ERROR);

  NPNetscapeFuncs funcs = browser->MakeBrowserFuncs();
  funcs.version = 0x0100;
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_INCOMPATIBLE_VERSION_ERROR);
  funcs.version = 0x0100;
  funcs.size = 1;  // the version is looked at first
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_INCOMPATIBLE_VERSION_ERROR);

  funcs = browser->MakeBrowserFuncs();
  funcs.size = kMinNetscapeFuncsSize - 1;
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_INVALID_FUNCTABLE_ERROR);
  funcs.size = kMinNetscapeFuncsSize;
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_NO_ERROR);
}

#if !defined(_WIN32)
TEST_F(EntryTest, UnixInitializeFillsThePluginTable) {
  NPNetscapeFuncs funcs = browser->MakeBrowserFuncs();
  NPPluginFuncs plugin{};
  plugin.size = kMinPluginFuncsSize - 1;
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_INVALID_FUNCTABLE_ERROR);
  plugin.size = kMinPluginFuncsSize;
  EXPECT_EQ(browser->CallInitialize(&funcs, &plugin), NPERR_NO_ERROR);
  EXPECT_EQ(plugin.version, 22);
  EXPECT_NE(plugin.getvalue, nullptr);
}

TEST_F(EntryTest, UnixRegistrationExports) {
  auto mime = reinterpret_cast<NP_GetMIMEDescriptionFunc>(browser->FindExport("NP_GetMIMEDescription"));
  ASSERT_NE(mime, nullptr);
  EXPECT_STREQ(mime(), "application/mozilla-npLumoBWebATM-plugin:Lumo:npLumoBWebATM Plugin");

  auto getValue = reinterpret_cast<NP_GetValueFunc>(browser->FindExport("NP_GetValue"));
  ASSERT_NE(getValue, nullptr);
  const char* text = nullptr;
  EXPECT_EQ(getValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "npLumoWebAtm");
  EXPECT_EQ(getValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "npLumoWebAtm scriptability API WEB ATM plugin");
  EXPECT_NE(getValue(nullptr, NPPVpluginNeedsXEmbed, &text), NPERR_NO_ERROR);
}
#endif

TEST_F(EntryTest, CallbacksRefuseAMissingInstance) {
  const NPPluginFuncs& f = browser->PluginFuncs();
  char mime[] = "application/mozilla-npLumoBWebATM-plugin";
  EXPECT_EQ(f.newp(mime, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPWindow window{};
  EXPECT_EQ(f.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.newstream(nullptr, mime, nullptr, 0, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroystream(nullptr, nullptr, 0), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.writeready(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.write(nullptr, nullptr, 0, 10, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.setvalue(nullptr, NPNVToolkit, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  const char* name = nullptr;
  EXPECT_EQ(f.getvalue(nullptr, NPPVpluginNameString, &name), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(name, nullptr);
}

TEST_F(EntryTest, CallbacksOfALiveInstance) {
  nphost::Page& page = OpenPage();
  nphost::Instance& element = page.AddElement();
  const NPPluginFuncs& f = browser->PluginFuncs();
  NPP npp = element.Npp();

  EXPECT_EQ(f.writeready(npp, nullptr), 0x0FFFFFFF);
  char data[10] = {};
  EXPECT_EQ(f.write(npp, nullptr, 0, 10, data), 10);
  EXPECT_EQ(f.newstream(npp, nullptr, nullptr, 0, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(f.destroystream(npp, nullptr, 0), NPERR_NO_ERROR);
  EXPECT_EQ(f.event(npp, nullptr), 0);
  EXPECT_EQ(f.setvalue(npp, NPNVToolkit, nullptr), NPERR_NO_ERROR);
  f.asfile(npp, nullptr, "x");
  f.print(npp, nullptr);
  f.urlnotify(npp, "x", 0, nullptr);

  const char* text = nullptr;
  EXPECT_EQ(element.GetValue(NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "npLumoWebAtm");
  EXPECT_EQ(element.GetValue(NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "npLumoWebAtm scriptability API WEB ATM plugin");
  // X11 browsers of the Firefox family hand over an XEmbed socket and ask
  // first; Windows browsers do not ask.
  NPBool xembed = 0;
#ifdef _WIN32
  EXPECT_EQ(element.GetValue(NPPVpluginNeedsXEmbed, &xembed), NPERR_GENERIC_ERROR);
#else
  EXPECT_EQ(element.GetValue(NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
  EXPECT_EQ(xembed, 1);
#endif

  EXPECT_EQ(f.setwindow(npp, nullptr), NPERR_GENERIC_ERROR);
}

TEST_F(EntryTest, MissingInstanceDataIsAGenericError) {
  const NPPluginFuncs& f = browser->PluginFuncs();
  NPP_t bare{};
  NPWindow window{};
  const char* text = nullptr;
  EXPECT_EQ(f.setwindow(&bare, &window), NPERR_GENERIC_ERROR);
  EXPECT_EQ(f.getvalue(&bare, NPPVpluginNameString, &text), NPERR_GENERIC_ERROR);
  EXPECT_EQ(f.destroy(&bare, nullptr), NPERR_NO_ERROR);
}

TEST_F(EntryTest, ConstructionPublishesWindowProperties) {
  nphost::Page& page = OpenPage();
  page.AddElement();
  EXPECT_TRUE(page.WindowProperty("foof").IsInt(46));
  EXPECT_EQ(page.WindowProperty("pluginobj").type, nphost::JsValue::Type::Object);
}

TEST_F(EntryTest, TheElementObjectIsCreatedOnceAndRetainedPerRequest) {
  nphost::Page& page = OpenPage();
  nphost::Instance& element = page.AddElement();
  auto first = element.Scriptable();
  auto second = element.Scriptable();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Raw(), second->Raw());
  EXPECT_EQ(browser->RefCount(first->Raw()), 3u) << "the instance's own and one per request";

  auto pluginobj = page.WindowObject("pluginobj");
  ASSERT_TRUE(pluginobj);
  EXPECT_NE(pluginobj->Raw(), first->Raw());
}

// The page may hold the element's object after the instance is gone: the
// object lives on, but answers nothing (a script exception in the page).
TEST_F(EntryTest, TheElementObjectOutlivesItsInstanceButAnswersNothing) {
  nphost::Page& page = OpenPage();
  nphost::Instance& element = page.AddElement();
  auto object = element.Scriptable();
  auto type = object->GetProperty("PluginType");
  ASSERT_TRUE(type.ok && type.object);
  auto pluginobj = page.WindowObject("pluginobj");
  ASSERT_TRUE(pluginobj);
  EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(browser->RefCount(object->Raw()), 1u);
  for (nphost::ScriptObject* o : {object.get(), pluginobj.get()}) {
    const std::vector<nphost::JsValue> des = {nphost::JsValue::Int(0), nphost::JsValue::Int(0),
                                              nphost::JsValue::Int(8), nphost::JsValue::Str("0123456789ABCDEF"),
                                              nphost::JsValue::Str("0011223344556677")};
    EXPECT_FALSE(o->Call("GetAPIVersion").ok);
    EXPECT_FALSE(o->Call("GetLastError").ok);
    EXPECT_FALSE(o->Call("DesCrypto", des).ok);
    EXPECT_FALSE(o->Call("ConnectReader", {nphost::JsValue::Str("Lumo Reader 00 00")}).ok);
    EXPECT_FALSE(o->Call("ListReaders").ok);
    EXPECT_FALSE(o->Call("NoSuchMethod").ok);
    EXPECT_FALSE(o->CallDefault().ok);
    EXPECT_FALSE(o->GetProperty("PluginType").ok) << "no object is created for the destroyed instance";
    EXPECT_FALSE(o->GetProperty("bar").ok);
    EXPECT_FALSE(o->SetProperty("bar", nphost::JsValue::Int(1)));
    EXPECT_FALSE(o->HasMethod("GetAPIVersion"));
  }
  EXPECT_FALSE(type.object->Construct().ok) << "nor through the constructable object";
  EXPECT_FALSE(type.object->SetProperty("bar", nphost::JsValue::Int(1)));
}

// The browser may invalidate an object before the instance goes.
TEST_F(EntryTest, AnInvalidatedObjectAnswersNothing) {
  auto& object = ElementObject();
  object.Raw()->_class->invalidate(object.Raw());
  EXPECT_FALSE(object.Call("GetAPIVersion").ok);
  EXPECT_FALSE(object.GetProperty("PluginType").ok);
}

TEST_F(EntryTest, AnElementWithoutWindowIsTornDownCleanly) {
  nphost::Page& page = OpenPage();
  nphost::Instance& element = page.AddElement();
  EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
}

TEST_F(EntryTest, AnElementWithAWindowIsDetachedAtDestruction) {
  nphost::Page& page = OpenPage();
  nphost::Instance& element = page.AddElement();
  int fakeWindow = 0;
  EXPECT_EQ(element.SetWindow(nullptr), NPERR_NO_ERROR) << "no handle: nothing to attach";
  EXPECT_EQ(element.SetWindow(&fakeWindow), NPERR_NO_ERROR);
  EXPECT_EQ(element.SetWindow(&fakeWindow), NPERR_NO_ERROR) << "already attached";
  EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
}

TEST_F(EntryTest, PagesWithoutAddressOrWindowObjectStillWork) {
  nphost::Page& page = OpenPage(std::nullopt);
  nphost::Instance& element = page.AddElement();
  auto object = element.Scriptable();
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->Invoke("GetLastError").IsInt(0));
}

}  // namespace
