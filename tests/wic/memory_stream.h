// An IStream over bytes in memory that behaves as awkwardly as a stream may:
// few bytes a read, no size told, a failing read, a size it does not have.
#pragma once

#include <objidl.h>

#include <cstdint>
#include <optional>

namespace zidiz::wic_tests {

inline constexpr uint32_t kWholeReads = 0xFFFFFFFF;

struct StreamBehaviour {
  uint32_t mostPerRead = kWholeReads;  // else reads hand over 1, 2 ... up to this many bytes, in turn
  bool tellsSize = true;              // Stat answers, or says E_NOTIMPL
  std::optional<uint64_t> statedSize{};  // what Stat claims instead of the real size
  std::optional<uint64_t> failReadsFrom{};  // reads at or past this position fail
  bool seekFails = false;
};

// The stream does not own `bytes`; it starts at `position`. Made with one reference.
IStream* NewMemoryStream(const uint8_t* bytes, uint64_t size, const StreamBehaviour& behaviour,
                         uint64_t position = 0);

}  // namespace zidiz::wic_tests
