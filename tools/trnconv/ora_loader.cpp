// Finding and loading trnconv's OpenRaster module (ora_module.h).
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "tools/trnconv/ora_module.h"

namespace zidiz {
namespace {

// Builds the module's path from the running program's own location, so neither the working
// directory nor the library search path matters.
OpenRasterWriter Load(std::string* error) {
  std::error_code unresolved;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unresolved);
  if (unresolved) {
    *error = "cannot write OpenRaster files: cannot tell where trnconv lies: " + unresolved.message();
    return nullptr;
  }
  // ORA_MODULE_FROM_TRNCONV: the module's path relative to trnconv's directory.
  const std::string path = (self.parent_path() / ORA_MODULE_FROM_TRNCONV).lexically_normal().string();
  // RTLD_NOW makes an unresolved symbol fail here, not in the middle of writing a picture. The
  // module is never closed, so the returned pointer stays valid.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* writer = module != nullptr ? dlsym(module, "ZidizWriteOpenRaster") : nullptr;
  if (writer == nullptr) {
    const char* why = dlerror();
    *error = "cannot write OpenRaster files: " + (why != nullptr ? std::string(why) : path);
    return nullptr;
  }
  return reinterpret_cast<OpenRasterWriter>(writer);
}

}  // namespace

// Pictures are converted on several threads, so call_once lets one load while the others wait. A
// failure is remembered too, and later callers get the same line without another attempt.
OpenRasterWriter LoadOpenRasterWriter(std::string* error) {
  static std::once_flag loaded;
  static OpenRasterWriter writer = nullptr;
  static std::string failure;
  std::call_once(loaded, [] { writer = Load(&failure); });
  if (writer == nullptr) *error = failure;
  return writer;
}

}  // namespace zidiz
