#include "tests/plugin/message_boxes.h"

namespace zidiz::plugin_tests {
namespace {

constexpr const char* kDialogClass = "#32770";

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

BOOL CALLBACK DescribeControl(HWND control, LPARAM into) {
  auto* box = reinterpret_cast<SeenBox*>(into);
  const std::string kind = ClassName(control);
  if (kind == "Static") {
    const auto style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if ((style & SS_TYPEMASK) == SS_ICON) {
      // System icons are shared: the box shows this very handle.
      const auto shown = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
      box->errorIcon = shown != nullptr && shown == LoadIconA(nullptr, IDI_ERROR);
    } else if (const std::string text = WindowText(control); !text.empty()) {
      box->text = text;
    }
  } else if (kind == "Button" && IsWindowVisible(control)) {
    box->buttons.push_back(WindowText(control));
  }
  return TRUE;
}

}  // namespace

BoxWatcher::BoxWatcher() : thread_([this] { Run(); }) {}

BoxWatcher::~BoxWatcher() {
  if (thread_.joinable()) Finish();
}

std::vector<SeenBox> BoxWatcher::Finish() {
  stop_ = true;
  thread_.join();
  return seen_;
}

void BoxWatcher::Run() {
  while (!stop_) {
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(this));
    Sleep(5);
  }
}

BOOL CALLBACK BoxWatcher::VisitWindow(HWND window, LPARAM self) {
  auto* watcher = reinterpret_cast<BoxWatcher*>(self);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || ClassName(window) != kDialogClass || !IsWindowVisible(window)) return TRUE;
  if (!watcher->dismissed_.insert(window).second) return TRUE;  // already answered, not yet gone
  SeenBox box;
  box.caption = WindowText(window);
  box.owned = GetWindow(window, GW_OWNER) != nullptr;
  EnumChildWindows(window, DescribeControl, reinterpret_cast<LPARAM>(&box));
  watcher->seen_.push_back(box);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

int CallWatchingBoxes(const std::function<int()>& call, std::vector<SeenBox>* boxes) {
  BoxWatcher watcher;
  const int result = call();
  *boxes = watcher.Finish();
  return result;
}

}  // namespace zidiz::plugin_tests
