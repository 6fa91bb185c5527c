// Preloaded into a tool, makes every directory act as one on a file system
// without unnamed files: open() with O_TMPFILE fails with EOPNOTSUPP, as the
// kernel answers there. The tool then writes under a temporary name.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using Open = int (*)(const char*, int, ...);

int OpenUnlessUnnamed(const char* symbol, const char* path, int flags, va_list rest) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int descriptor = OpenUnlessUnnamed("open", path, flags, rest);
  va_end(rest);
  return descriptor;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int descriptor = OpenUnlessUnnamed("open64", path, flags, rest);
  va_end(rest);
  return descriptor;
}
