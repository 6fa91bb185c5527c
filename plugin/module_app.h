// The least of a Windows application framework that the module's start-up
// needs: an application class whose one object a static initialiser
// constructs when the DLL loads, which the DLL start-up initialises, and which
// is destroyed when the DLL unloads. No entry point uses it.
#pragma once

namespace zidiz::plugin {

class ApplicationBase {
 public:
  // `name` may be null: the application then has no name of its own.
  explicit ApplicationBase(const char* name = nullptr);
  virtual ~ApplicationBase();
  ApplicationBase(const ApplicationBase&) = delete;
  ApplicationBase& operator=(const ApplicationBase&) = delete;

  // Called by the DLL start-up once the object exists; false refuses the load.
  virtual bool InitInstance();
  // Called by the DLL shut-down before the object is destroyed.
  virtual int ExitInstance();

  const char* Name() const { return name_; }
  // The module's application object, or null before it is constructed and
  // after it is destroyed.
  static ApplicationBase* Current();

 private:
  const char* name_;
};

}  // namespace zidiz::plugin
