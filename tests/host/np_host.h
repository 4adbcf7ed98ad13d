// A browser for tests: loads the plug-in module (or takes its entry points),
// hands it a browser function table with accounted memory, interned
// identifiers, reference-counted objects and a page window with
// location.href, and drives instances and script calls with script values.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  NPP Npp() { return &m_npp; }
  bool Alive() const { return m_alive; }

 private:
  Browser& m_browser;
  NPP_t m_npp{};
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

class Browser {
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

  void SetUserAgent(std::string ua) { m_userAgent = std::move(ua); }
  std::unique_ptr<Page> OpenPage(std::optional<std::string> href);

  // Accounting. Problems found so far (leaks, double frees, over-releases),
  // empty when everything balanced; call after every page is closed.
  std::string Problems() const;
  std::size_t LiveAllocations() const { return m_allocations.size(); }
  std::size_t LiveObjects() const { return m_objects.size(); }
  std::uint32_t RefCount(NPObject* obj) const;
  bool IsLive(NPObject* obj) const { return m_objects.count(obj) != 0; }
  NPIdentifier Identifier(const std::string& name);
  // Makes the next n allocations fail (0: none).
  void FailAllocations(int n) { m_failAllocations = n; }
  // Off: memory is allocated and freed as a browser does it, plain malloc
  // and free, without the record of every block (a map insert and erase a
  // string result) or the clearing on free. For benchmarks, whose figures
  // are the module's work; leaks and double frees then go unseen.
  void AccountAllocations(bool on) { m_accountAllocations = on; }

  // The browser functions behind the table.
  void* MemAlloc(std::uint32_t size);
  void MemFree(void* ptr);
  NPObject* CreateObject(NPP npp, NPClass* cls);
  NPObject* RetainObject(NPObject* obj);
  void ReleaseObject(NPObject* obj);
  void ReleaseVariantValue(NPVariant* v);
  NPVariant ToVariant(const JsValue& v);  // strings in browser memory
  JsValue FromVariant(const NPVariant& v);
  const char* UserAgent() const { return m_userAgent.c_str(); }
  void Problem(const std::string& what) { m_problems.push_back(what); }

 private:
  Browser() = default;

  void* m_module = nullptr;
  EntryPoints m_entry;
  NPPluginFuncs m_pluginFuncs{};
  std::string m_userAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:52.0) Gecko/20100101 Firefox/52.0";
  std::map<void*, std::uint32_t> m_allocations;
  std::set<NPObject*> m_objects;
  std::map<std::string, std::unique_ptr<std::string>> m_identifiers;
  std::vector<std::string> m_problems;
  int m_failAllocations = 0;
  bool m_accountAllocations = true;
};

}  // namespace nphost
