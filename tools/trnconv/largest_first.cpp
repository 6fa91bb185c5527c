/*
 * Threads claim input indices from a shared atomic counter and store each size; the sort waits
 * until the count of measured inputs reaches the total.
 */
#include "tools/trnconv/largest_first.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zidiz {

void InputSizes::Measure() {
  for (size_t k; (k = next_.fetch_add(1)) < jobs_.size();) {
    std::error_code unsized;  // such an input fails when it is read
    if (!jobs_[k].refused) sizes_[k] = std::filesystem::file_size(jobs_[k].in, unsized);
    // A failed file_size returns the largest uintmax_t, which would sort this input first; zero
    // sends it to the back.
    if (unsized) sizes_[k] = 0;
    if (measured_.fetch_add(1) + 1 == jobs_.size()) measured_.notify_all();
  }
}

std::vector<size_t> InputSizes::LargestFirst() {
  for (size_t measured; (measured = measured_.load()) < jobs_.size();) measured_.wait(measured);
  std::vector<size_t> order(jobs_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes_[a] > sizes_[b]; });
  return order;
}

}  // namespace zidiz
