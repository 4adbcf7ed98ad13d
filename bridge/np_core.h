// The browser's own side of NPAPI, shared by the bridge and the tests' host:
// the browser function table, memory and objects accounted so that every
// allocation and reference the module takes is seen to come back, interned
// identifiers, and a page's window object with location.href. One browser a
// process is current (the module's calls carry no browser context); every
// call on one thread.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/npapi/np_api.h"

namespace bridge {

// What a browser keeps of one plug-in element: the NPP, the window object of
// its page (NPNVWindowNPObject answers it) and the element's script object.
struct Element {
  NPP_t npp{};
  NPObject* window = nullptr;      // not owned: the page's
  NPObject* scriptable = nullptr;  // one reference, from NPP_GetValue
  bool alive = false;
};

class NpCore {
 public:
  NpCore(const NpCore&) = delete;
  NpCore& operator=(const NpCore&) = delete;

  // The one whose table the module holds; null when none.
  static NpCore* Current();
  // The browser function table; its entries reach the current browser.
  static NPNetscapeFuncs BrowserFuncs();

  // A page's window object, with location.href when href is given; the
  // caller holds its one reference and drops it with ReleaseObject.
  NPObject* NewWindow(const std::string* href);
  // The window's own property (a copy; an object result is retained).
  bool WindowProperty(NPObject* window, std::string_view name, NPVariant& out);

  // Accounting: leaks, double frees and over-releases found, empty when all
  // balanced (read once every page is closed).
  std::string Problems() const;
  std::size_t LiveAllocations() const { return m_allocations.size(); }
  std::size_t LiveObjects() const { return m_objects.size(); }
  bool IsLive(NPObject* obj) const { return m_objects.count(obj) != 0; }
  std::uint32_t RefCount(NPObject* obj) const { return IsLive(obj) ? obj->referenceCount : 0; }
  void Problem(std::string what) { m_problems.push_back(std::move(what)); }

  void SetUserAgent(std::string ua) { m_userAgent = std::move(ua); }
  const char* UserAgent() const { return m_userAgent.c_str(); }

  // The browser functions behind the table.
  void* MemAlloc(std::uint32_t size);
  void MemFree(void* p);  // wipes what it frees
  NPObject* CreateObject(NPP npp, NPClass* cls);
  NPObject* RetainObject(NPObject* obj);
  void ReleaseObject(NPObject* obj);
  void ReleaseVariantValue(NPVariant* v);
  // A value copied into browser memory (a string) or retained (an object).
  NPVariant CopyToBrowserMemory(const NPVariant& v);

  // A name the module (or the browser itself) interns: kept for the
  // browser's life, as the module may keep its identifier.
  NPIdentifier Identifier(std::string_view name);
  bool IsIdentifier(NPIdentifier id) const;
  bool HasIdentifier(std::string_view name) const { return m_identifiers.find(name) != m_identifiers.end(); }
  std::size_t IdentifierCount() const { return m_identifiers.size(); }
  // Names pages bring: held while a page uses them, dropped with the last
  // such page unless the module interned them too.
  bool IsModuleName(std::string_view name) const;
  void AddNameUser(std::string_view name);
  void DropNameUser(std::string_view name);

 protected:
  explicit NpCore(std::string userAgent) : m_userAgent(std::move(userAgent)) {}
  ~NpCore();  // frees what the module never did; no longer current
  // Makes this the browser the table's entries reach.
  void MakeCurrent();
  // The identifier of a page's name, which the module did not ask for.
  NPIdentifier PageName(std::string_view name) { return Intern(name, false); }

  // Off: string copies carry their terminating NUL. On: exactly the text's
  // bytes, so that a read past the length is caught by the sanitizers.
  bool m_exactStringCopies = false;
  // Makes the next n allocations fail (0: none).
  int m_failAllocations = 0;
  // Off: memory is allocated and freed plainly, without the record of every
  // block or the wiping on free; leaks and double frees then go unseen.
  bool m_accountAllocations = true;

 private:
  std::string m_userAgent;
  std::map<void*, std::uint32_t> m_allocations;
  std::set<NPObject*> m_objects;
  struct Name {
    bool module = false;
    std::uint32_t pages = 0;
  };
  // An identifier is the address of its map key, which never moves.
  NPIdentifier Intern(std::string_view name, bool module);
  std::map<std::string, Name, std::less<>> m_identifiers;
  std::set<const void*> m_identifierSet;
  std::vector<std::string> m_problems;
};

}  // namespace bridge
