/*
 * Finds the module's path, loads it and fills a table of typed entry points for the tests to call
 * through. The path sits in one process-wide string, which PluginPath fills with a default while
 * it is empty. Plugin reads it only while building its table, so SetPluginPath must come before
 * the first Plugin call.
 */
#include "tests/plugin/plugin_host.h"

#include <cstdio>
#include <cstdlib>

namespace zidiz::plugin_tests {
namespace {

std::string& PathSetting() {
  static std::string path;
  return path;
}

// Without the module or an entry point no test could run: stop at once.
[[noreturn]] void Unusable(const char* what, const char* name) {
  std::fprintf(stderr, "plugin_tests: %s %s in %s (error %lu)\n", what, name, PluginPath().c_str(), GetLastError());
  std::exit(1);
}

template <class Function>
Function Entry(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  if (address == nullptr) Unusable("no export", name);
  // Nothing checks the signature here, so Function must match the export's real parameters and
  // calling convention.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

PluginApi Load() {
  PluginApi api{};
  api.module = LoadLibraryA(PluginPath().c_str());
  if (api.module == nullptr) Unusable("cannot load", "the module");
  api.getPluginInfo = Entry<GetPluginInfoFn>(api.module, "GetPluginInfo");
  api.isSupported = Entry<IsSupportedFn>(api.module, "IsSupported");
  api.getPictureInfo = Entry<GetPictureInfoFn>(api.module, "GetPictureInfo");
  api.getPicture = Entry<GetPictureFn>(api.module, "GetPicture");
  api.getPreview = Entry<GetPictureFn>(api.module, "GetPreview");
  api.getArchiveInfo = Entry<GetArchiveInfoFn>(api.module, "GetArchiveInfo");
  api.getFileInfo = Entry<GetFileInfoFn>(api.module, "GetFileInfo");
  api.getFile = Entry<GetFileFn>(api.module, "GetFile");
  return api;
}

}  // namespace

void SetPluginPath(const std::string& path) { PathSetting() = path; }

const std::string& PluginPath() {
  std::string& path = PathSetting();
  if (path.empty()) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    path = self;
    path.erase(path.find_last_of("\\/") + 1);
    path += kModuleFile;
  }
  return path;
}

const PluginApi& Plugin() {
  // Threads arriving together wait here while one of them runs Load.
  static const PluginApi api = Load();
  return api;
}

}  // namespace zidiz::plugin_tests
