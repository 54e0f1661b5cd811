// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace korvane::cli {

// A one-line progress bar on a terminal: the bar, the percentage, the scripts
// so far, the speed and the time left, as many of them as the width holds. It
// is kept off the lines the program prints: the line is cleared before each
// row written to the same terminal and when the program ends.
enum class CountWords { Written, Found };

class TerminalProgress {
 public:
  // Draws on fd only when it is a terminal. A listing (rowsOnStdout) draws
  // only when stdout is that same terminal: rows sent elsewhere, such as
  // through `| head` back to the screen, would meet the bar on one line.
  // The count says how many were written, or with --list found.
  TerminalProgress(int fd, bool rowsOnStdout, CountWords count);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool enabled() const { return enabled_; }
  // Draws nothing from now on; before anything is drawn.
  void Disable() { enabled_ = false; }
  void Range(std::int64_t maximum) { maximum_ = maximum; }
  // Redraws at most ten times a second.
  void Position(std::int64_t position);
  // One more script written (or found).
  void Counted() { ++count_; }
  // Call before writing a row on stdout.
  void BeforeOutput();
  // Clears the bar for good.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    Clock::time_point at;
    std::int64_t position;
  };
  void Clear();

  int fd_;
  bool enabled_;
  CountWords countWords_;
  bool finished_ = false;
  bool shown_ = false;  // a bar is on the line
  std::int64_t maximum_ = 0;
  std::int64_t count_ = 0;
  Clock::time_point last_{};
  // Positions of the last few seconds: the speed follows the input (holes,
  // packed stretches) rather than the whole run's average.
  std::deque<Sample> recent_;
};

}  // namespace korvane::cli
