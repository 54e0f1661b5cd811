#pragma once

#include <chrono>
#include <cstdint>

namespace korvane::cli {

// A one-line progress bar on a terminal. It is fitted to the terminal's width
// and kept off the lines the program prints: the line is cleared before each
// line written to a terminal on stdout, when the program ends, and when a
// closed pipe on stdout kills the program (as `| head` does).
class TerminalProgress {
 public:
  // Draws on fd only when it is a terminal.
  explicit TerminalProgress(int fd);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool enabled() const { return enabled_; }
  void Range(std::int64_t maximum) { maximum_ = maximum; }
  // Redraws at most ten times a second.
  void Position(std::int64_t position);
  // Call before writing a line on stdout.
  void BeforeOutput();
  // Clears the bar for good.
  void Finish();

 private:
  void Clear();

  int fd_;
  bool enabled_;
  bool stdoutShared_;  // stdout is a terminal too, so rows and bar meet
  bool finished_ = false;
  bool shown_ = false;  // a bar is on the line
  std::int64_t maximum_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace korvane::cli
