// A browser for tests: loads the plug-in module (or takes its entry points),
// hands it the bridge's browser side (bridge::NpCore: accounted memory,
// interned identifiers, reference-counted objects, a page window with
// location.href), and drives instances and script calls with script values.
// On top: strings handed to the module are exactly their bytes, so that the
// sanitizers catch a read past the length, and tests may fail allocations.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/np_core.h"
#include "plugin/npapi/np_api.h"

namespace nphost {

// A JavaScript-like value as a page passes and receives it.
struct JsValue {
  enum class Type { Void, Null, Bool, Int, Double, String, Object };
  Type type = Type::Void;
  bool b = false;
  std::int32_t i = 0;
  double d = 0.0;
  std::string s;            // String: the bytes exactly
  NPObject* obj = nullptr;  // Object: not owned; valid while the page lives

  static JsValue Int(std::int32_t v) { JsValue j; j.type = Type::Int; j.i = v; return j; }
  static JsValue Double(double v) { JsValue j; j.type = Type::Double; j.d = v; return j; }
  static JsValue Str(std::string v) { JsValue j; j.type = Type::String; j.s = std::move(v); return j; }
  static JsValue Bool(bool v) { JsValue j; j.type = Type::Bool; j.b = v; return j; }
  static JsValue Null() { JsValue j; j.type = Type::Null; return j; }

  bool IsInt(std::int32_t v) const { return type == Type::Int && i == v; }
  bool IsString(const std::string& v) const { return type == Type::String && s == v; }
};
std::string Describe(const JsValue& v);

struct EntryPoints {
  NP_GetEntryPointsFunc getEntryPoints = nullptr;
  NP_InitializeFunc initialize = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
};

class Browser;
class ScriptObject;

// The result of one call of a script object.
struct CallResult {
  bool ok = false;  // false: the page would see a script exception
  JsValue value;
  std::shared_ptr<ScriptObject> object;  // holds an object result's reference
};

// A script object the page holds one reference to.
class ScriptObject {
 public:
  ScriptObject(Browser& browser, NPP npp, NPObject* obj);  // takes over one reference
  ~ScriptObject();
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  CallResult Call(const std::string& method, const std::vector<JsValue>& args = {});
  // Calls a method that must exist and answer; fails the test otherwise.
  JsValue Invoke(const std::string& method, const std::vector<JsValue>& args = {});
  CallResult CallDefault(const std::vector<JsValue>& args = {});
  bool HasMethod(const std::string& name);
  bool HasProperty(const std::string& name);
  CallResult GetProperty(const std::string& name);
  bool SetProperty(const std::string& name, const JsValue& value);
  CallResult Construct(const std::vector<JsValue>& args = {});
  NPObject* Raw() const { return m_obj; }
  NPP Npp() const { return m_npp; }  // the instance it came from, null for window properties

 private:
  Browser& m_browser;
  NPP m_npp;
  NPObject* m_obj;
};

// One element of a page that names the plug-in's MIME type.
class Instance {
 public:
  Instance(Browser& browser, NPObject* window);
  ~Instance();  // destroys the instance if the test has not
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  NPError Create();
  NPError Destroy();
  NPError SetWindow(void* nativeWindow);
  NPError GetValue(NPPVariable variable, void* value);
  // The element's script object (NPP_GetValue), or null.
  std::unique_ptr<ScriptObject> Scriptable();
  NPP Npp() { return &m_element.npp; }
  bool Alive() const { return m_alive; }

 private:
  Browser& m_browser;
  bridge::Element m_element;  // the NPP and its page's window
  NPWindow m_window{};
  bool m_alive = false;
};

// A page: the window object with its "location" and a property store.
class Page {
 public:
  Page(Browser& browser, std::optional<std::string> href);
  ~Page();  // destroys its instances, then drops the window
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  Instance& AddElement();  // created with NPP_New
  NPObject* Window() const { return m_window; }
  // The window's property as a value (a copy; objects stay owned by the window).
  JsValue WindowProperty(const std::string& name);
  std::unique_ptr<ScriptObject> WindowObject(const std::string& name);

 private:
  Browser& m_browser;
  NPObject* m_window = nullptr;
  std::vector<std::unique_ptr<Instance>> m_elements;
};

class Browser : public bridge::NpCore {
 public:
  // Loads the module file and calls its entry points as a browser does.
  // A headless browser hides the display from the module, so that nothing it
  // shows can wait for a user.
  static std::unique_ptr<Browser> Load(const std::string& modulePath, bool headless = true);
  // The same for entry points linked into the test.
  static std::unique_ptr<Browser> FromEntryPoints(const EntryPoints& entry);
  ~Browser();  // NP_Shutdown and unload
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The browser table as this browser offers it (tests may alter a copy).
  NPNetscapeFuncs MakeBrowserFuncs() const;
  NPError CallGetEntryPoints(NPPluginFuncs* funcs);
  NPError CallInitialize(NPNetscapeFuncs* funcs, NPPluginFuncs* pluginFuncs);
  void* FindExport(const char* name);  // loaded modules only
  const EntryPoints& Entry() const { return m_entry; }

  // NP_GetEntryPoints and NP_Initialize with full tables; 0 on success.
  NPError Start();
  const NPPluginFuncs& PluginFuncs() const { return m_pluginFuncs; }

  std::unique_ptr<Page> OpenPage(std::optional<std::string> href);

  // Makes the next n allocations fail (0: none).
  void FailAllocations(int n) { m_failAllocations = n; }
  // Off: memory is allocated and freed as a browser does it, plain malloc
  // and free, without the record of every block (a map insert and erase a
  // string result) or the clearing on free. For benchmarks, whose figures
  // are the module's work; leaks and double frees then go unseen.
  void AccountAllocations(bool on) { m_accountAllocations = on; }

  // Script values to and from the module.
  NPVariant ToVariant(const JsValue& v);  // strings in browser memory
  JsValue FromVariant(const NPVariant& v);

 private:
  Browser();

  void* m_module = nullptr;
  EntryPoints m_entry;
  NPPluginFuncs m_pluginFuncs{};
};

}  // namespace nphost
