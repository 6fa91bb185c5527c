#pragma once

namespace zidiz::testing {

// The Qt 6 tests' allocation limit, set once for the program: the fuzz
// regressions include pictures of a gigabyte from a few hundred bytes.
inline constexpr int kAllocationLimitMegabytes = 64;

}  // namespace zidiz::testing
