// The least of a Windows application framework that the module's start-up
// needs: an application class whose one object a static initialiser
// constructs when the DLL loads, which the DLL start-up initialises, and which
// is destroyed when the DLL unloads. No entry point uses it.
#pragma once

namespace zidiz::plugin {

class ApplicationBase {
 public:
  ApplicationBase();
  virtual ~ApplicationBase();
  ApplicationBase(const ApplicationBase&) = delete;
  ApplicationBase& operator=(const ApplicationBase&) = delete;

  // Called by the DLL start-up once the object exists; false refuses the load.
  virtual bool InitInstance();
  // Called by the DLL shut-down before the object is destroyed.
  virtual int ExitInstance();

  // The module's application object, or null before it is constructed and
  // after it is destroyed.
  static ApplicationBase* Current();
};

}  // namespace zidiz::plugin
