// The DLL's COM entry points: its class object, and whether it may unload.
#include <windows.h>

#include <new>

#include "wic/bitmap_decoder.h"
#include "wic/codec_ids.h"
#include "wic/com_object.h"
#include "wic/module_file.h"

namespace zidiz::wic {
namespace {

// Both counts must be zero before the DLL may unload. Each ComObject, the class factory included,
// raises the first while it lives, and LockServer moves the second; interlocked calls keep them
// right when several threads create, release or lock at once.
LONG liveObjects = 0;
LONG serverLocks = 0;
HINSTANCE thisModule = nullptr;

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    return AnswerInterface(this, iid, {__uuidof(IClassFactory)}, result);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
    if (result == nullptr) return E_INVALIDARG;
    *result = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateBitmapDecoder(iid, result);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&serverLocks);
    } else {
      ReleaseServerLock();
    }
    return S_OK;
  }

 private:
  // An unlock without a lock is the caller's fault: it must not release
  // another caller's lock or an object's hold, nor take the count below zero.
  static void ReleaseServerLock() {
    // Exchanging 0 for 0 changes nothing, so this is an atomic read.
    LONG locks = InterlockedCompareExchange(&serverLocks, 0, 0);
    while (locks > 0) {
      // The swap happens only if the count is still `locks`. When two threads both read 1, one
      // stores 0 and the other gets 0 back, which ends its loop instead of storing -1.
      const LONG seen = InterlockedCompareExchange(&serverLocks, locks - 1, locks);
      if (seen == locks) return;
      locks = seen;
    }
  }
};

}  // namespace

void HoldModule() { InterlockedIncrement(&liveObjects); }
void ReleaseModule() { InterlockedDecrement(&liveObjects); }
bool ModuleInUse() {
  return InterlockedCompareExchange(&liveObjects, 0, 0) != 0 || InterlockedCompareExchange(&serverLocks, 0, 0) != 0;
}

HRESULT AnswerInterface(IUnknown* object, REFIID iid, std::initializer_list<IID> interfaces, void** result) {
  if (result == nullptr) return E_POINTER;
  bool known = iid == __uuidof(IUnknown);
  for (const IID& candidate : interfaces) known = known || iid == candidate;
  if (!known) {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // This reference belongs to the caller, who must release it.
  object->AddRef();
  *result = object;
  return S_OK;
}

HMODULE ModuleHandle() { return thisModule; }

}  // namespace zidiz::wic

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // ModulePath needs this handle: with a null one, GetModuleFileNameW would name the host
    // process's executable, and that path would be registered.
    zidiz::wic::thisModule = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (clsid != zidiz::wic::kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) zidiz::wic::ClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT answered = factory->QueryInterface(iid, result);
  // The factory starts with one reference. A successful query makes it two and this leaves the
  // caller's; after a failed query this drops the last one and deletes the factory.
  factory->Release();
  return answered;
}

STDAPI DllCanUnloadNow() { return zidiz::wic::ModuleInUse() ? S_FALSE : S_OK; }
