// The timing line of the tools that decode a picture repeatedly, so that the
// plug-in's figures under spihost and the decoder's under trnconv read alike.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zidiz {

// The middle value; of an even count, the mean of the two middle ones.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "GetPicture: median 12.345 ms per decode over 20 decodes"; `seconds` holds
// one time per decode, at least one.
inline void PrintMedianTime(const char* call, const std::vector<double>& seconds) {
  std::printf("%s: median %.3f ms per decode over %zu decodes\n", call, 1000 * Median(seconds), seconds.size());
}

}  // namespace zidiz
