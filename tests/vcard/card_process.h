// The card program run as a child process (the vcard program), steered
// through its standard input: for tests that want the card outside their
// own process.
#pragma once
#include <cstdint>
#include <string>

#include "tests/vcard/child.h"

namespace vcard {

class CardProcess {
 public:
  // Starts `program --profile P --port N --log L` and waits until it is
  // connected to the reader. False when it did not connect.
  bool Start(const std::string& program, const std::string& profilePath, std::uint16_t port,
             const std::string& logPath);
  bool PullOut();  // answers once the connection is closed
  bool PutBack();  // answers once it is connected again
  // The log written so far (the card's LogText format).
  std::string Log() const;
  int Stop();

 private:
  bool Command(const std::string& command, const std::string& answer);
  Child m_child;
  std::string m_logPath;
};

}  // namespace vcard
