// Watches this process's message boxes: each box that appears is described
// and then dismissed with its OK button, as a user would. One watcher serves
// the whole process and files every box under the thread that showed it, so
// calls on several threads at once each get their own boxes and nobody
// else's. Tests that expect no box use it too, so a stray box fails the test
// instead of blocking it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zidiz::plugin_tests {

struct SeenBox {
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;  // the visible buttons' labels
  bool errorIcon = false;            // shows the system's error icon
  bool owned = false;                // has an owner window
  size_t openAtOnce = 0;             // this process's boxes on screen when it was first seen, itself included
};

// Runs `call` on this thread; *boxes receives the boxes this thread showed
// since its last watched call, in order.
int CallWatchingBoxes(const std::function<int()>& call, std::vector<SeenBox>* boxes);

}  // namespace zidiz::plugin_tests
