// Presses OK on every message box shown on the thread that made it, for as
// long as it lives: a module test on a real desktop (Wine's included) would
// otherwise wait at a modal box for a user. Where the browser hides the
// display from the module (headless Linux), no box ever opens.
#pragma once
#include <memory>

namespace nphost {

class BoxPresser {
 public:
  BoxPresser();
  ~BoxPresser();
  BoxPresser(const BoxPresser&) = delete;
  BoxPresser& operator=(const BoxPresser&) = delete;

  // Boxes pressed so far.
  int Pressed() const;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> m_watcher;
};

}  // namespace nphost
