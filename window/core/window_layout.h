// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string>

#include "version.h"

// The window's layout and texts, read by both windows: positions and sizes
// in client pixels at 96 pixels per inch.
namespace korvane::ui {

inline const std::string kCaption = std::string("Korvane v") + kVersion;

inline constexpr int kWindowLeft = 236;
inline constexpr int kWindowTop = 109;
inline constexpr int kClientWidth = 298;
inline constexpr int kClientHeight = 183;
inline constexpr const char* kFontName = "MS Sans Serif";
// On Windows the dialog font the system maps "MS Sans Serif" to: TrueType,
// so it scales with the screen, and linked to fonts that hold CJK and more.
inline constexpr const char* kWindowsFontName = "MS Shell Dlg 2";
inline constexpr int kFontPoints = 8;
inline constexpr int kFontHeight = -11;  // 8 points at 96 pixels per inch

struct Place {
  const char* name;
  int left, top, width, height;
  const char* text;
  // The text with its access key marked by "&" (Alt and that letter); null
  // for a control without one.
  const char* keyed = nullptr;
  // What a screen reader calls the control when its text does not say
  // enough; null where the text (or a field's label) does.
  const char* accessibleName = nullptr;
};

// The output field's text at creation, and the settings' default for it.
inline constexpr const char* kOutputDefault = "out";

// Each label names the field after it (its buddy), which takes the focus on
// the label's access key.
inline constexpr Place kLabel1{"Label1", 15, 16, 43, 13, "Input file:", "&Input file:"};
inline constexpr Place kInput{"edInput", 15, 32, 201, 21, ""};
inline constexpr Place kBrowseInput{
    "btnBrowseInput", 223, 32, 60, 21, "Browse", "&Browse", "Browse for the input file"};
inline constexpr Place kLabel2{"Label2", 15, 64, 49, 13, "Output dir:", "&Output dir:"};
inline constexpr Place kOutput{"edOut", 15, 80, 201, 21, kOutputDefault};
inline constexpr Place kBrowseOutput{
    "btnBrowseOut", 223, 80, 60, 21, "Browse", "Bro&wse", "Browse for the output folder"};
inline constexpr Place kStart{"btnStart", 12, 136, 75, 25, "Start", "&Start"};
inline constexpr Place kStop{"btnStop", 116, 136, 75, 25, "Stop", "S&top"};
// Anchored to the right and bottom edges: its right edge stays where it is
// when its text needs more room.
inline constexpr Place kLabel3{"Label3", 243, 150, 52, 13, "Korvane"};
inline constexpr Place kProgressBar{"ProgressBar", 0, 167, 298, 16, "", nullptr, "Progress"};
// The button of the outcome message that shows the folder written to.
inline constexpr const char* kOpenFolderText = "Open Folder";
inline constexpr int kProgressInitialMaximum = 100;

inline constexpr const char* kBrowseOutputTitle = "Choose output folder:";

// The buttons of the error box when the settings cannot be saved: leave
// anyway (the default), or stay, and the next close tries again.
inline constexpr const char* kCloseWithoutSavingText = "Close without saving";
inline constexpr const char* kCancelText = "Cancel";

// Said, alone on its line, when the window cannot open for want of a display.
inline constexpr const char* kNoDisplayText =
    "No display could be opened; korvane-cli works without one.";

// Said when Open Folder cannot show the folder: %1 is the reason, and the
// folder's path follows on a line of its own, to be copied.
inline constexpr const char* kOpenFolderFailed = "The folder could not be opened: %1";
// The reasons the Linux window can tell (Windows tells the system's own).
inline constexpr const char* kNoFileManager =
    "no file manager is installed (xdg-open was not found)";
inline constexpr const char* kFileManagerFailed = "the desktop could not start a file manager";

// text with %1, %2, ... replaced by values, in order.
inline std::string Placed(std::string text, std::initializer_list<std::string> values) {
  int n = 0;
  for (const std::string& value : values) {
    const std::string mark = "%" + std::to_string(++n);
    if (const auto at = text.find(mark); at != std::string::npos)
      text.replace(at, mark.size(), value);
  }
  return text;
}

// Stop's text once a stop is asked for, until the run has ended.
inline constexpr const char* kStoppingText = "Stopping...";

// Asked when the window is closed during a run.
inline constexpr const char* kCloseQuestion = "Stop the run and close?";
inline constexpr const char* kStopAndCloseText = "Stop and close";
inline constexpr const char* kKeepRunningText = "Keep running";

}  // namespace korvane::ui
