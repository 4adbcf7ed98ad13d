// Loads the plug-in module the way a browser does (the bridge's browser side)
// and shows what a bank page sees of it: registration data, its script
// methods, and (with a private PC/SC stack and the virtual bank card, run by
// the card-stack program) a card session.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(LUMO_DEMO_CARD_STACK)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bridge/np_browser.h"
#include "script/names.h"
#include "status/status.h"

namespace {

using bridge::Json;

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

// A script value as the page sees it.
std::string Describe(const Json& value) {
  std::ostringstream o;
  if (value.is_null()) {
    o << "null";
  } else if (value.is_boolean()) {
    o << (value.get<bool>() ? "true" : "false");
  } else if (value.is_number_integer()) {
    const auto i = value.get<std::int32_t>();
    o << "int " << i;
    // Status codes read best in hexadecimal.
    if (i < 0 || i > 4095) o << " (0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(i) << ")";
  } else if (value.is_number()) {
    o << "double " << value.get<double>();
  } else if (value.is_string()) {
    o << "string \"" << value.get<std::string>() << "\"";
  } else {
    o << "undefined";
  }
  return o.str();
}

// The value of an answer: undefined, the value, or "object".
std::string DescribeAnswer(const Json& answer) {
  if (answer.contains("object")) return "object";
  return answer.contains("value") ? Describe(answer["value"]) : "undefined";
}

std::string Shown(const std::string& method, const Json& answer) {
  std::string text = DescribeAnswer(answer);
  if (answer.contains("value") && answer["value"].is_number_integer() && AnswersAStatus(method))
    text.append("  (").append(status::Describe(answer["value"].get<std::int32_t>())).append(")");
  return text;
}

// One plug-in element on a page of its own, as a browser holds them.
class Window {
 public:
  Window(bridge::NpBrowser& browser, const std::string& href) : m_browser(browser) {
    m_window = browser.NewWindow(href);
    browser.CreateElement(m_element, m_window);
  }
  ~Window() {
    m_browser.DestroyElement(m_element);
    m_browser.ReleaseObject(m_window);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bridge::Element& Element() { return m_element; }
  NPObject* Object() const { return m_element.scriptable; }

 private:
  bridge::NpBrowser& m_browser;
  NPObject* m_window = nullptr;
  bridge::Element m_element;
};

// Calls a method as the page would and prints call and answer.
struct Page {
  bridge::NpBrowser& browser;
  NPObject* object;
  int exceptions = 0;

  void Call(const std::string& method, const Json& args = Json::array()) {
    std::string shown = method + "(";
    for (std::size_t i = 0; i < args.size(); ++i) shown += (i ? ", " : "") + Describe(args[i]);
    shown += ")";
    const Json r = browser.Invoke(object, method, args);
    const bool ok = r.value("ok", false);
    if (!ok) ++exceptions;
    std::printf("  %-58s -> %s\n", shown.c_str(), ok ? Shown(method, r).c_str() : "script exception");
  }
};

void Heading(const char* text) { std::printf("\n%s\n", text); }

#if defined(LUMO_DEMO_CARD_STACK)
constexpr const char* kForeignPage = "https://webatm.example.net/atm/index.html";

// The card-stack program as a child: a private pcscd with the virtual bank
// card in one reader; it prints its socket and readers, then takes commands
// (pullout N, putback N) a line each and answers ok or failed.
class CardStack {
 public:
  static std::unique_ptr<CardStack> Start(const char* program, std::string* error) {
    int in[2], out[2];
    if (pipe(in) != 0) return Refused(error, "no pipe");
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return Refused(error, "no pipe");
    }
    const pid_t pid = fork();
    if (pid < 0) return Refused(error, "no process");
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(program, program, "--reader", "Lumo Demo Reader", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::unique_ptr<CardStack> stack(new CardStack(pid, fdopen(in[1], "w"), fdopen(out[0], "r")));
    for (std::string line; stack->ReadLine(line);) {
      if (line == "ready") {
        if (!stack->m_socket.empty() && !stack->m_reader.empty()) return stack;
        break;
      }
      if (line.rfind("socket ", 0) == 0) stack->m_socket = line.substr(7);
      if (line.rfind("reader ", 0) == 0 && stack->m_reader.empty()) stack->m_reader = line.substr(7);
    }
    return Refused(error, std::string(program) + " did not come up");
  }
  ~CardStack() {
    if (m_commands) std::fclose(m_commands);  // its input ends: it stops the stack
    if (m_answers) std::fclose(m_answers);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  CardStack(const CardStack&) = delete;
  CardStack& operator=(const CardStack&) = delete;

  // The value for PCSCLITE_CSOCK_NAME.
  const std::string& Socket() const { return m_socket; }
  // The reader with the card.
  const std::string& Reader() const { return m_reader; }
  bool PullOut() { return Command("pullout 0"); }
  bool PutBack() { return Command("putback 0"); }

 private:
  CardStack(pid_t pid, std::FILE* commands, std::FILE* answers)
      : m_pid(pid), m_commands(commands), m_answers(answers) {}
  static std::unique_ptr<CardStack> Refused(std::string* error, const std::string& why) {
    *error = why;
    return nullptr;
  }
  bool ReadLine(std::string& line) {
    line.clear();
    if (m_answers == nullptr) return false;
    for (int c; (c = std::fgetc(m_answers)) != EOF;) {
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
    return !line.empty();
  }
  bool Command(const char* command) {
    if (m_commands == nullptr) return false;
    std::fprintf(m_commands, "%s\n", command);
    std::fflush(m_commands);
    for (std::string line; ReadLine(line);) {
      if (line == "ok") return true;
      if (line == "failed") return false;
    }
    return false;
  }

  pid_t m_pid;
  std::FILE* m_commands;
  std::FILE* m_answers;
  std::string m_socket;
  std::string m_reader;
};

void CardSession(bridge::NpBrowser& browser, CardStack& stack, const std::string& pageAddress) {
  const std::string reader = stack.Reader();
  Window window(browser, pageAddress);
  Page page{browser, window.Object()};

  Heading("readers (a private pcscd with the virtual reader):");
  page.Call("ListReaders");
  page.Call("GetReaderNumber");
  page.Call("GetReaderName", {0});
  page.Call("GetReaderName", {1});
  page.Call("ListReadersString");

  Heading("the virtual bank card:");
  page.Call("ConnectReader", {reader});
  page.Call("ConnectCard", {reader});
  page.Call("GetCardStatus");
  page.Call("CheckCardInsert", {reader});
  page.Call("ListWinscardInfo");
  for (int i = 0; i < 3; ++i) page.Call("GetWinscardProperty", {i});

  Heading("the customer pulls the card out and puts it back:");
  stack.PullOut();
  page.Call("CheckCardInsert", {reader});
  stack.PutBack();
  page.Call("ReConnectCard", {reader, 1});
  page.Call("GetCardStatus");
  page.Call("DisconnectCard", {reader});

  Heading("a page of another origin is refused before the card:");
  Window foreign(browser, kForeignPage);
  Page other{browser, foreign.Object()};
  other.Call("ConnectCard", {reader});
}
#endif

void Ciphers(bridge::NpBrowser& browser, NPObject* object) {
  Page page{browser, object};
  Heading("ciphers and digests:");
  page.Call("DesCrypto", {0, 1, 16, "0123456789ABCDEFFEDCBA9876543210", "4E6F77206973207468652074696D6520"});
  page.Call("GetRespData");
  page.Call("GetRespLength");
  page.Call("GetSha1Val", {"616263"});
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

#if defined(LUMO_DEMO_CARD_STACK)
  // The stack comes first: the PC/SC client finds its socket once a process.
  std::unique_ptr<CardStack> stack;
  if (withCard) {
    std::string error;
    const char* program = std::getenv("WEBATM_CARD_STACK");
    stack = CardStack::Start(program && *program ? program : LUMO_DEMO_CARD_STACK, &error);
    if (stack == nullptr) std::fprintf(stderr, "webatm-demo: no private PC/SC stack (%s)\n", error.c_str());
    if (stack != nullptr) setenv("PCSCLITE_CSOCK_NAME", stack->Socket().c_str(), 1);
  }
#else
  (void)withCard;
#endif
#if !defined(_WIN32)
  // Nothing the module shows may wait for a user: no display (Wine's
  // display driver decides on Windows).
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
#endif

  int exceptions = 0;
  {
    std::string error;
    auto browser = bridge::NpBrowser::Load(module, &error);
    if (!browser) return Fail(error);

    std::printf("module:        %s\n", module.c_str());
#if !defined(_WIN32)
    if (auto mime = reinterpret_cast<NP_GetMIMEDescriptionFunc>(browser->Export("NP_GetMIMEDescription")))
      std::printf("MIME types:    %s\n", mime());
#endif
    {
      Window window(*browser, pageAddress);
      bridge::Element& element = window.Element();
      const char* text = nullptr;
      if (browser->ElementValue(element, NPPVpluginNameString, &text) == NPERR_NO_ERROR)
        std::printf("name:          %s\n", text);
      if (browser->ElementValue(element, NPPVpluginDescriptionString, &text) == NPERR_NO_ERROR)
        std::printf("description:   %s\n", text);
      std::printf("page:          %s\n", pageAddress.c_str());

      NPObject* object = window.Object();
      if (object == nullptr) return Fail("the element has no script object");
      std::printf("\nscript methods (%zu):\n", script::kMethodIndex.size());
      for (std::size_t i = 0; i < script::kMethodIndex.size(); ++i)
        std::printf("  %-32.*s%s", static_cast<int>(script::kMethodIndex[i].size()), script::kMethodIndex[i].data(),
                    i % 2 ? "\n" : "");

      Page page{*browser, object};
      Heading("registers and version:");
      for (const char* getter : {"GetAPIVersion", "GetLastError", "GetRespLength", "GetRespData"}) page.Call(getter);
      const Json unknown = browser->Invoke(object, "AccountInquiryEx2", Json::array());
      std::printf("  %-58s -> %s\n", "AccountInquiryEx2()",
                  unknown.value("ok", false) ? "answered" : "script exception (no operation)");
      std::printf("  %-58s -> %s\n", "(the object called itself)",
                  DescribeAnswer(browser->InvokeDefault(object, Json::array())).c_str());
      Ciphers(*browser, object);
      exceptions += page.exceptions;
    }
#if defined(LUMO_DEMO_CARD_STACK)
    if (stack != nullptr) CardSession(*browser, *stack, pageAddress);
#endif
    const std::string problems = browser->Problems();
    if (!problems.empty()) {
      std::fprintf(stderr, "browser accounting:\n%s", problems.c_str());
      return 1;
    }
  }
  return exceptions == 0 ? 0 : 1;
}
