// Loads the plug-in module the way a browser does and shows what a bank page
// sees of it: registration data, its script methods, and (with the private
// PC/SC stack of the tests) a session with the virtual bank card.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "script/names.h"
#include "status/status.h"
#include "tests/host/np_host.h"
#if defined(LUMO_DEMO_REAL_STACK)
#include "tests/realstack/fixture.h"
#endif

namespace {

using nphost::JsValue;

constexpr char kUsage[] =
    "usage: webatm-demo MODULE [--page URL] [--no-card]\n"
    "Loads MODULE as a browser would, opens a bank page with one plug-in element and\n"
    "prints the module's registration data and script interface, then (unless\n"
    "--no-card) runs a card session on a private PC/SC stack with the virtual card.\n"
    "\n"
    "  --page URL   the page's address (default: " LUMO_ADMITTED_PAGE ",\n"
    "               admitted by the deployment this demo was built with); a\n"
    "               production module admits only its bank's pages\n"
    "  --no-card    skip the card session\n"
    "\n"
    "Integer results that are statuses are printed with their names.\n";

int Fail(const std::string& what) {
  std::fprintf(stderr, "webatm-demo: %s\n", what.c_str());
  return 1;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "webatm-demo: %s\nTry 'webatm-demo --help'.\n", what.c_str());
  return 2;
}

// Methods whose integer result is a count or a length, not a status.
bool AnswersAStatus(std::string_view method) {
  for (std::string_view m : {"GetReaderNumber", "GetRespLength", "GetEF1001TotalAccounts", "GetEF1002TotalAccounts"})
    if (method == m) return false;
  return true;
}

std::string Shown(const std::string& method, const JsValue& value) {
  std::string text = nphost::Describe(value);
  if (value.type == JsValue::Type::Int && AnswersAStatus(method))
    text.append("  (").append(status::Describe(value.i)).append(")");
  return text;
}

// Calls a method as the page would and prints call and answer.
struct Page {
  nphost::ScriptObject& object;
  int exceptions = 0;

  JsValue Call(const std::string& method, const std::vector<JsValue>& args = {}) {
    std::string shown = method + "(";
    for (std::size_t i = 0; i < args.size(); ++i) shown += (i ? ", " : "") + nphost::Describe(args[i]);
    shown += ")";
    const auto r = object.Call(method, args);
    if (!r.ok) ++exceptions;
    std::printf("  %-58s -> %s\n", shown.c_str(), r.ok ? Shown(method, r.value).c_str() : "script exception");
    return r.value;
  }
};

void Heading(const char* text) { std::printf("\n%s\n", text); }

#if defined(LUMO_DEMO_REAL_STACK)
constexpr const char* kForeignPage = "https://webatm.example.net/atm/index.html";

void CardSession(nphost::Browser& browser, realstack::RealStack& stack, const std::string& pageAddress) {
  realstack::VirtualSlot& slot = stack.Slot(0, 0);
  const std::string reader = slot.Reader();
  auto window = browser.OpenPage(pageAddress);
  auto object = window->AddElement().Scriptable();
  Page page{*object};

  Heading("readers (a private pcscd with the virtual reader):");
  page.Call("ListReaders");
  page.Call("GetReaderNumber");
  page.Call("GetReaderName", {JsValue::Int(0)});
  page.Call("GetReaderName", {JsValue::Int(1)});
  page.Call("ListReadersString");

  Heading("the virtual bank card:");
  page.Call("ConnectReader", {JsValue::Str(reader)});
  page.Call("ConnectCard", {JsValue::Str(reader)});
  page.Call("GetCardStatus");
  page.Call("CheckCardInsert", {JsValue::Str(reader)});
  page.Call("ListWinscardInfo");
  for (int i = 0; i < 3; ++i) page.Call("GetWinscardProperty", {JsValue::Int(i)});

  Heading("the customer pulls the card out and puts it back:");
  slot.PullOut();
  page.Call("CheckCardInsert", {JsValue::Str(reader)});
  slot.PutBack();
  page.Call("ReConnectCard", {JsValue::Str(reader), JsValue::Int(1)});
  page.Call("GetCardStatus");
  page.Call("DisconnectCard", {JsValue::Str(reader)});

  Heading("a page of another origin is refused before the card:");
  auto foreign = browser.OpenPage(kForeignPage);
  auto foreignObject = foreign->AddElement().Scriptable();
  Page other{*foreignObject};
  other.Call("ConnectCard", {JsValue::Str(reader)});
}
#endif

void Ciphers(nphost::ScriptObject& object) {
  Page page{object};
  Heading("ciphers and digests:");
  page.Call("DesCrypto", {JsValue::Int(0), JsValue::Int(1), JsValue::Int(16),
                          JsValue::Str("0123456789ABCDEFFEDCBA9876543210"), JsValue::Str("4E6F77206973207468652074696D6520")});
  page.Call("GetRespData");
  page.Call("GetRespLength");
  page.Call("GetSha1Val", {JsValue::Str("616263")});
}

}  // namespace

int main(int argc, char** argv) {
  std::string module;
  std::string pageAddress = LUMO_ADMITTED_PAGE;
  bool withCard = true;
  bool pageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-card") {
      withCard = false;
    } else if (arg == "--page" || arg.rfind("--page=", 0) == 0) {
      if (pageGiven) return UsageError("option --page given twice");
      pageGiven = true;
      if (arg == "--page") {
        if (i + 1 >= argc) return UsageError("option --page needs a URL");
        pageAddress = argv[++i];
      } else {
        pageAddress = arg.substr(7);
      }
    } else if (arg.rfind('-', 0) == 0) {
      return UsageError("unknown option " + arg);
    } else if (module.empty()) {
      module = arg;
    } else {
      return UsageError("unexpected argument '" + arg + "'");
    }
  }
  if (module.empty()) return UsageError("no MODULE");

#if defined(LUMO_DEMO_REAL_STACK)
  // The stack comes first: the PC/SC client finds its socket once a process.
  realstack::RealStack* stack = nullptr;
  if (withCard) {
    std::string error;
    stack = realstack::RealStack::Start({{"Lumo Demo Reader", "t1_bank.card", ""}}, &error);
    if (stack == nullptr) std::fprintf(stderr, "webatm-demo: no private PC/SC stack (%s)\n", error.c_str());
  }
#else
  (void)withCard;
#endif

  int exceptions = 0;
  {
    auto browser = nphost::Browser::Load(module);
    if (!browser) return Fail("cannot load " + module + " or find its entry points");
    if (browser->Start() != NPERR_NO_ERROR) return Fail("the module refused the browser's tables");

    std::printf("module:        %s\n", module.c_str());
#if !defined(_WIN32)
    if (auto mime = reinterpret_cast<NP_GetMIMEDescriptionFunc>(browser->FindExport("NP_GetMIMEDescription")))
      std::printf("MIME types:    %s\n", mime());
#endif
    {
      auto window = browser->OpenPage(pageAddress);
      nphost::Instance& element = window->AddElement();
      const char* text = nullptr;
      if (element.GetValue(NPPVpluginNameString, &text) == NPERR_NO_ERROR) std::printf("name:          %s\n", text);
      if (element.GetValue(NPPVpluginDescriptionString, &text) == NPERR_NO_ERROR)
        std::printf("description:   %s\n", text);
      std::printf("page:          %s\n", pageAddress.c_str());

      auto object = element.Scriptable();
      if (!object) return Fail("the element has no script object");
      std::printf("\nscript methods (%zu):\n", script::kMethodIndex.size());
      for (std::size_t i = 0; i < script::kMethodIndex.size(); ++i)
        std::printf("  %-32.*s%s", static_cast<int>(script::kMethodIndex[i].size()), script::kMethodIndex[i].data(),
                    i % 2 ? "\n" : "");

      Page page{*object};
      Heading("registers and version:");
      for (const char* getter : {"GetAPIVersion", "GetLastError", "GetRespLength", "GetRespData"}) page.Call(getter);
      const auto unknown = object->Call("AccountInquiryEx2");
      std::printf("  %-58s -> %s\n", "AccountInquiryEx2()", unknown.ok ? "answered" : "script exception (no operation)");
      std::printf("  %-58s -> %s\n", "(the object called itself)", nphost::Describe(object->CallDefault().value).c_str());
      Ciphers(*object);
      exceptions += page.exceptions;
    }
#if defined(LUMO_DEMO_REAL_STACK)
    if (stack != nullptr) CardSession(*browser, *stack, pageAddress);
#endif
    const std::string problems = browser->Problems();
    if (!problems.empty()) {
      std::fprintf(stderr, "browser accounting:\n%s", problems.c_str());
      return 1;
    }
  }
#if defined(LUMO_DEMO_REAL_STACK)
  realstack::RealStack::Shutdown();
#endif
  return exceptions == 0 ? 0 : 1;
}
