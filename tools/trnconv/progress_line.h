// trnconv -o DIR: the line "trnconv: 12 done, 1 failed, of 200, 35.2 pictures/s",
// rewritten in place on standard error.
#pragma once

#include <chrono>
#include <cstddef>

namespace zidiz {

class ProgressLine {
 public:
  ProgressLine(bool shown, size_t total) : shown_(shown), total_(total) {}

  void Count(bool converted) { ++(converted ? done_ : failed_); }
  // Redraws the line when a tenth of a second has passed since it was last drawn.
  void Show();
  // Takes the line away, so other lines can be printed in its place.
  void Clear();

 private:
  bool shown_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace zidiz
