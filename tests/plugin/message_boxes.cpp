#include "tests/plugin/message_boxes.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace zidiz::plugin_tests {
namespace {

constexpr const char* kDialogClass = "#32770";
constexpr DWORD kClickAgainMs = 500;

std::string WindowText(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassName(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

struct Description {
  SeenBox* box;
  HICON errorIcon;
};

BOOL CALLBACK DescribeControl(HWND control, LPARAM into) {
  const auto* description = reinterpret_cast<const Description*>(into);
  SeenBox* box = description->box;
  const std::string kind = ClassName(control);
  if (kind == "Static") {
    const auto style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if ((style & SS_TYPEMASK) == SS_ICON) {
      // System icons are shared: the box shows this very handle.
      const auto shown = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
      box->errorIcon = shown != nullptr && shown == description->errorIcon;
    } else if (const std::string text = WindowText(control); !text.empty()) {
      box->text = text;
    }
  } else if (kind == "Button" && IsWindowVisible(control)) {
    box->buttons.push_back(WindowText(control));
  }
  return TRUE;
}

BOOL CALLBACK CollectBox(HWND window, LPARAM into) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && ClassName(window) == kDialogClass && IsWindowVisible(window)) {
    reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
  }
  return TRUE;
}

class Watcher {
 public:
  // Started by the first watched call, stopped when the process exits.
  static Watcher& Instance() {
    static Watcher watcher;
    return watcher;
  }

  ~Watcher() {
    stop_ = true;
    thread_.join();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  std::vector<SeenBox> Take(DWORD thread) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto boxes = seen_.find(thread);
    if (boxes == seen_.end()) return {};
    std::vector<SeenBox> taken = std::move(boxes->second);
    seen_.erase(boxes);
    return taken;
  }

 private:
  // The error icon is loaded before any box can show it: wine's cache of
  // shared icons gives threads that first load one at the same moment
  // copies of their own.
  Watcher() : errorIcon_(LoadIconA(nullptr, IDI_ERROR)), thread_([this] { Run(); }) {}

  void Run() {
    // Dismissed boxes, perhaps not gone yet, with when they were last clicked.
    std::map<HWND, DWORD> answered;
    while (!stop_) {
      std::vector<HWND> open;
      EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&open));
      std::map<HWND, DWORD> stillOpen;
      for (const HWND window : open) {
        const DWORD now = GetTickCount();
        if (const auto known = answered.find(window); known != answered.end()) {
          // A box still up long after its click is clicked again: under load
          // wine can drop a click posted while the box was being set up.
          const bool again = now - known->second >= kClickAgainMs;
          if (again) PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
          stillOpen[window] = again ? now : known->second;
          continue;
        }
        SeenBox box;
        box.caption = WindowText(window);
        box.owned = GetWindow(window, GW_OWNER) != nullptr;
        box.openAtOnce = open.size();
        Description description{&box, errorIcon_};
        EnumChildWindows(window, DescribeControl, reinterpret_cast<LPARAM>(&description));
        // Filed before the click, so the call that showed it finds it on return.
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          seen_[GetWindowThreadProcessId(window, nullptr)].push_back(box);
        }
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        stillOpen[window] = now;
      }
      // Boxes that are gone are forgotten: a later box may get the same handle.
      answered = std::move(stillOpen);
      Sleep(5);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<DWORD, std::vector<SeenBox>> seen_;  // by the thread that showed them
  const HICON errorIcon_;
  std::thread thread_;                          // last: starts once the rest is ready
};

}  // namespace

int CallWatchingBoxes(const std::function<int()>& call, std::vector<SeenBox>* boxes) {
  Watcher& watcher = Watcher::Instance();
  const int result = call();
  *boxes = watcher.Take(GetCurrentThreadId());
  return result;
}

}  // namespace zidiz::plugin_tests
