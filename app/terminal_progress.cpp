// SPDX-License-Identifier: MIT
#include "terminal_progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "terminal.h"
#include "texts.h"

namespace korvane::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kRedraw = 100ms;
constexpr auto kSpeedWindow = 5s;    // how far back the speed looks
constexpr auto kFirstSpeed = 500ms;  // a shorter stretch tells no speed yet
constexpr std::size_t kBarMin = 10, kBarMax = 40;
// The speed and the time left keep their width, so that the bar does not
// jump as they change.
constexpr std::size_t kSpeedWidth = 10;  // "1023 KiB/s"

// TRANSLATORS: The terminal's progress bar: the time left, {0} as "0:42" or "1:02:03". Short: it shares one line with the bar.
constexpr const char* kTimeLeft = N_("{0} left");

// As wide as the longest time left, "99:59:59 left", in the user's language.
std::size_t LeftWidth() {
  static const std::size_t width = ui::Columns(ui::Fill(ui::Tr(kTimeLeft), {"99:59:59"}));
  return width;
}

std::string RightAligned(std::string text, std::size_t width) {
  const std::size_t columns = ui::Columns(text);
  if (columns < width) text.insert(0, width - columns, ' ');
  return text;
}

std::string Speed(double perSecond) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (perSecond >= 1024 && unit + 1 < std::size(kUnits)) {
    perSecond /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, perSecond < 10 ? "%.1f %s/s" : "%.0f %s/s", perSecond,
                kUnits[unit]);
  return text;
}

// "0:42 left", "1:02:03 left"; nothing past what the width holds.
std::string TimeLeft(double seconds) {
  if (!(seconds < 100.0 * 3600)) return {};
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  }
  return ui::Fill(ui::Tr(kTimeLeft), {text});
}

// The bar's line for a terminal `columns` wide. Three columns stay free: the
// cursor never reaches the last one (no wrap), and an echoed "^C" still fits.
// As the width shrinks the speed goes first, then the time left, then the
// count; the bar takes what is left, or nothing when that is too little.
std::string Line(int percent, const std::string& count, const std::string& speed,
                 const std::string& left, int columns) {
  const std::size_t room = columns > 3 ? static_cast<std::size_t>(columns - 3) : 0;
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  std::string tail = number;
  std::size_t used = tail.size();
  if (used > room) return {};
  const auto take = [&](std::size_t width) {
    if (used + 2 + width > room) return false;
    used += 2 + width;
    return true;
  };
  const bool withCount = take(ui::Columns(count));
  const bool withLeft = withCount && take(LeftWidth());
  const bool withSpeed = withLeft && take(kSpeedWidth);
  if (withCount) tail += "  " + count;
  if (withSpeed) tail += "  " + RightAligned(speed, kSpeedWidth);
  if (withLeft) tail += "  " + RightAligned(left, LeftWidth());
  std::string line;
  if (room - used >= kBarMin + 3) {  // "[" bar "] "
    const std::size_t width = std::min(kBarMax, room - used - 3);
    const std::size_t filled = static_cast<std::size_t>(percent) * width / 100;
    line += '[';
    line.append(filled, '#');
    line.append(width - filled, ' ');
    line += "] ";
  }
  return line + tail;
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, bool rowsOnStdout, CountWords count)
    : fd_(fd),
      enabled_(rowsOnStdout ? terminal::SameTerminal(fd, fileno(stdout))
                            : terminal::IsTerminal(fd)),
      countWords_(count) {}

TerminalProgress::~TerminalProgress() {
  Finish();
}

void TerminalProgress::Position(std::int64_t position) {
  if (!enabled_ || finished_) return;
  const auto now = Clock::now();
  if (now - last_ < kRedraw) return;
  last_ = now;
  recent_.push_back({now, position});
  while (recent_.size() > 2 && now - recent_[1].at >= kSpeedWindow) recent_.pop_front();

  const int percent =
      maximum_ > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / maximum_, 0, 100))
                   : 100;
  std::string speed, left;
  const Sample& first = recent_.front();
  if (now - first.at >= kFirstSpeed && position >= first.position) {
    const double perSecond = static_cast<double>(position - first.position) /
                             std::chrono::duration<double>(now - first.at).count();
    speed = Speed(perSecond);
    if (perSecond > 0) {
      left =
          TimeLeft(static_cast<double>(std::max<std::int64_t>(0, maximum_ - position)) / perSecond);
    }
  }
  const std::string number = std::to_string(count_);
  const std::string count =
      countWords_ == CountWords::Found
          // TRANSLATORS: The terminal's progress bar with --list: {0} scripts found so far. Short.
          ? ui::Fill(ui::TrN("{0} found", "{0} found", count_), {number})
          // TRANSLATORS: The terminal's progress bar: {0} scripts written so far. Short.
          : ui::Fill(ui::TrN("{0} written", "{0} written", count_), {number});
  const std::string line = Line(percent, count, speed, left, terminal::Columns(fd_));
  if (line.empty()) return;
  // Told first: a signal that comes as the bar is drawn still finds it.
  shown_ = true;
  terminal::BarShownOn(fd_);
  terminal::Put(fd_, "\r" + line);
}

void TerminalProgress::BeforeOutput() {
  Clear();
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  shown_ = false;
  terminal::BarShownOn(-1);
  terminal::EraseLine(fd_);
  // Redraw after the row rather than at once.
  last_ = Clock::now();
}

void TerminalProgress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  Clear();
}

}  // namespace korvane::cli
