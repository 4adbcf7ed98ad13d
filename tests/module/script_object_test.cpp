// The script objects as a page sees them through the browser.
#include "script/names.h"
#include "tests/host/host_fixture.h"

namespace {

using nphost::JsValue;
using nphost::ModuleTest;

class ScriptObjectTest : public ModuleTest {};

TEST_F(ScriptObjectTest, UnknownAndOperationlessNamesRaiseAnException) {
  auto& obj = ElementObject();
  for (const char* name : {"NoSuchMethod", "AccountInquiryEx2", "PlayNumber", "getapiversion", ""}) {
    EXPECT_TRUE(obj.HasMethod(name)) << name;
    EXPECT_FALSE(obj.Call(name).ok) << name;
  }
}

TEST_F(ScriptObjectTest, EveryNameIsAMethodAndNoneAProperty) {
  auto& obj = ElementObject();
  for (const char* name : {"GetAPIVersion", "bar", "PluginType", "anything"}) {
    EXPECT_TRUE(obj.HasMethod(name)) << name;
    EXPECT_FALSE(obj.HasProperty(name)) << name;
  }
}

TEST_F(ScriptObjectTest, BarCountsInFivesAcrossObjects) {
  auto& element = ElementObject();
  auto pluginobj = pages.back()->WindowObject("pluginobj");
  ASSERT_TRUE(pluginobj);
  EXPECT_TRUE(element.GetProperty("bar").value.IsInt(17));
  EXPECT_TRUE(pluginobj->GetProperty("bar").value.IsInt(22));
  EXPECT_TRUE(element.GetProperty("bar").value.IsInt(27));

  EXPECT_TRUE(element.SetProperty("bar", JsValue::Int(1)));
  EXPECT_TRUE(element.GetProperty("bar").value.IsInt(32)) << "setting bar changes nothing";
  EXPECT_FALSE(element.SetProperty("other", JsValue::Int(1)));

  const auto other = element.GetProperty("somethingElse");
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.value.type, JsValue::Type::Void);
}

TEST_F(ScriptObjectTest, PluginTypeIsAConstructableObject) {
  auto& obj = ElementObject();
  auto type = obj.GetProperty("PluginType");
  ASSERT_TRUE(type.ok);
  ASSERT_TRUE(type.object);
  EXPECT_EQ(browser->RefCount(type.object->Raw()), 1u);

  auto constructed = type.object->Construct({JsValue::Int(1)});
  ASSERT_TRUE(constructed.ok);
  ASSERT_TRUE(constructed.object);
  EXPECT_NE(constructed.object->Raw(), type.object->Raw());
  // The constructable object has nothing but Construct and "bar".
  EXPECT_FALSE(constructed.object->HasMethod("GetAPIVersion"));
  EXPECT_FALSE(constructed.object->Call("GetAPIVersion").ok);
  EXPECT_FALSE(constructed.object->GetProperty("bar").ok);
  EXPECT_TRUE(constructed.object->SetProperty("bar", JsValue::Int(3)));
  EXPECT_FALSE(constructed.object->CallDefault().ok);
  // The element's object cannot be constructed.
  EXPECT_FALSE(obj.Construct().ok);
}

TEST_F(ScriptObjectTest, CallingTheObjectItself) {
  auto& obj = ElementObject();
  const auto r = obj.CallDefault({JsValue::Int(1)});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.IsString("default method return val"));
  EXPECT_EQ(r.value.s.size(), 25u);
}

TEST_F(ScriptObjectTest, RegistersAreEmptyBeforeAnyCall) {
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetRespLength").IsInt(0));
  for (const char* getter : {"GetRespData", "GetRespSNUM", "GetRespTAC", "GetRespDateTime", "GetSessionKeyHash"})
    EXPECT_TRUE(obj.Invoke(getter).IsString("")) << getter;
  EXPECT_TRUE(obj.Invoke("GetAPIVersion").IsString("1.0.2.6"));
}

TEST_F(ScriptObjectTest, ExtraArgumentsAreIgnored) {
  auto& obj = ElementObject();
  std::vector<JsValue> many(20, JsValue::Str("x"));
  EXPECT_TRUE(obj.Invoke("GetAPIVersion", many).IsString("1.0.2.6"));
  EXPECT_TRUE(obj.Invoke("GetLastError", {JsValue::Bool(true)}).IsInt(0));
}

TEST_F(ScriptObjectTest, AResultTheBrowserCannotAllocateIsAnException) {
  auto& obj = ElementObject();
  browser->FailAllocations(1);
  EXPECT_FALSE(obj.Call("GetAPIVersion").ok);
  EXPECT_TRUE(obj.Invoke("GetAPIVersion").IsString("1.0.2.6"));
}

TEST_F(ScriptObjectTest, EveryIndexedMethodIsKnownToTheObject) {
  auto& obj = ElementObject();
  for (std::string_view name : script::kMethodIndex) EXPECT_TRUE(obj.HasMethod(std::string(name)));
}

TEST_F(ScriptObjectTest, SecondInstanceSharesTheModuleButNotTheState) {
  auto& first = ElementObject();
  auto& second = ElementObject();
  EXPECT_NE(first.Raw(), second.Raw());
  EXPECT_TRUE(first.Invoke("GetAPIVersion").IsString("1.0.2.6"));
  EXPECT_TRUE(second.Invoke("GetAPIVersion").IsString("1.0.2.6"));
}

}  // namespace
