/*
 * Divides the address space left under RLIMIT_AS by an estimate of one thread's need.
 */
#include "fileio/entry_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace zidiz {

unsigned ThreadsThatFit(unsigned wanted, const PlaneGeometry& geometry) {
  rlimit limit{};
  if (wanted < 2) return 0;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  const bool measured = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
  if (statm != nullptr) std::fclose(statm);
  const uint64_t used = uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t pixels = uint64_t{geometry.width} * geometry.height;
  // A 1024 x 1024 layer counts as 4194304 + 16384 + 1048576 = 5259264 bytes.
  const uint64_t png = 4 * pixels + pixels / 64 + (1 << 20);
  const uint64_t perThread = (8 << 20) + (64 << 20) + geometry.planeSize + kPixelSlack + png;
  // One PNG is set aside before the division; this test also keeps the subtraction below from
  // wrapping.
  if (!measured || used + png >= limit.rlim_cur) return 0;
  const uint64_t fit = (limit.rlim_cur - used - png) / perThread;
  // A fit of 1 gives 0; a fit of 3 with 8 wanted gives 3.
  return fit < 2 ? 0 : static_cast<unsigned>(std::min<uint64_t>(fit, wanted));
}

}  // namespace zidiz
