// What every COM object of the codec shares: its reference count, and the
// module's count of live objects and server locks that DllCanUnloadNow reads.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace zidiz::wic {

// The module stays loaded while any object lives or a lock is held.
void HoldModule();
void ReleaseModule();
bool ModuleInUse();

// Answers QueryInterface for `object` when `iid` is IUnknown or one of `interfaces`.
HRESULT AnswerInterface(IUnknown* object, REFIID iid, std::initializer_list<IID> interfaces, void** result);

// A COM object implementing `Interface`, created with one reference. COM
// interfaces have no destructor of their own: an object is deleted only by
// its Release, through the virtual destructor here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() { HoldModule(); }
  virtual ~ComObject() { ReleaseModule(); }

 private:
  LONG references_ = 1;
};
#pragma GCC diagnostic pop

// Holds a slim reader/writer lock exclusively for its lifetime.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK* lock_;
};

}  // namespace zidiz::wic
