#include "tests/vcard/card_process.h"

#include <fstream>
#include <sstream>

namespace vcard {

bool CardProcess::Start(const std::string& program, const std::string& profilePath, std::uint16_t port,
                        const std::string& logPath) {
  m_logPath = logPath;
  if (!m_child.Start({program, "--profile", profilePath, "--port", std::to_string(port), "--log", logPath})) {
    return false;
  }
  auto line = m_child.ReadLine(std::chrono::milliseconds(10000));
  return line && *line == "inserted";
}

bool CardProcess::Command(const std::string& command, const std::string& answer) {
  if (!m_child.WriteLine(command)) return false;
  auto line = m_child.ReadLine(std::chrono::milliseconds(10000));
  return line && *line == answer;
}

bool CardProcess::PullOut() { return Command("out", "removed"); }
bool CardProcess::PutBack() { return Command("in", "inserted"); }

std::string CardProcess::Log() const {
  std::ifstream in(m_logPath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int CardProcess::Stop() { return m_child.Finish(); }

}  // namespace vcard
