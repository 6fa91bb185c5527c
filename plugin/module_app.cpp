// The application base class, the DLL start-up and shut-down, and the
// module's one application object.
#include "plugin/module_app.h"

#include <windows.h>

namespace zidiz::plugin {
namespace {

// Written only while the loader runs the module's static initialisers and
// finalisers, which it serialises; no entry point reads it.
ApplicationBase* currentApplication = nullptr;

}  // namespace

ApplicationBase::ApplicationBase() { currentApplication = this; }

ApplicationBase::~ApplicationBase() {
  if (currentApplication == this) currentApplication = nullptr;
}

bool ApplicationBase::InitInstance() { return true; }

int ApplicationBase::ExitInstance() { return 0; }

ApplicationBase* ApplicationBase::Current() { return currentApplication; }

namespace {

// The plug-in's application adds nothing to the base: loading never fails on
// its account.
class PluginApplication final : public ApplicationBase {};

PluginApplication theApplication;

}  // namespace
}  // namespace zidiz::plugin

// The run-time start-up has constructed theApplication before this runs, and
// destroys it after the detach returns.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  zidiz::plugin::ApplicationBase* application = zidiz::plugin::ApplicationBase::Current();
  if (application == nullptr) return TRUE;
  switch (reason) {
    case DLL_PROCESS_ATTACH: return application->InitInstance() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: application->ExitInstance(); return TRUE;
    default: return TRUE;
  }
}
