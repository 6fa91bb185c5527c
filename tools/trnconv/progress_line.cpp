/*
 * Draws a rate-limited status line on standard error and erases it on request, taking the rate
 * from the pictures counted since construction.
 */
#include "tools/trnconv/progress_line.h"

#include <cstdio>

namespace zidiz {

void ProgressLine::Show() {
  if (!shown_) return;
  const auto time = std::chrono::steady_clock::now();
  if (time - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = time;
  const double seconds = std::chrono::duration<double>(time - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_ + failed_) / seconds : 0;
  // Returning to column one and erasing leaves no tail of a longer earlier line.
  std::fprintf(stderr, "\r\033[Ktrnconv: %zu done, %zu failed, of %zu, %.1f pictures/s", done_, failed_, total_,
               rate);
  std::fflush(stderr);
}

void ProgressLine::Clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

}  // namespace zidiz
