// Watches this process's message boxes while a call runs: each box that
// appears is described and then dismissed with its OK button, as a user would.
// Tests that expect no box use it too, so a stray box fails the test instead
// of blocking it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zidiz::plugin_tests {

struct SeenBox {
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;  // the visible buttons' labels
  bool errorIcon = false;            // shows the system's error icon
  bool owned = false;                // has an owner window
};

class BoxWatcher {
 public:
  BoxWatcher();
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Stops watching and returns the boxes seen, in order.
  std::vector<SeenBox> Finish();

 private:
  static BOOL CALLBACK VisitWindow(HWND window, LPARAM self);
  void Run();

  std::atomic<bool> stop_{false};
  std::set<HWND> dismissed_;
  std::vector<SeenBox> seen_;
  std::thread thread_;
};

// Runs `call` under a watcher; *boxes receives what it showed.
int CallWatchingBoxes(const std::function<int()>& call, std::vector<SeenBox>* boxes);

}  // namespace zidiz::plugin_tests
