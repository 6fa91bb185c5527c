// Preloaded into a tool, makes every allocation of exactly
// $ZIDIZ_FAIL_ALLOCATION bytes fail, as when memory runs out at that point.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(size_t size);

namespace {

size_t FailingSize() {
  static const size_t size = [] {
    const char* text = std::getenv("ZIDIZ_FAIL_ALLOCATION");
    return text != nullptr ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : size_t{0};
  }();
  return size;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (size != 0 && size == FailingSize()) return nullptr;
  return __libc_malloc(size);
}
