// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string>

#include "texts.h"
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
// the label's access key. The texts are English; ShownText and the others
// below give them in the user's language.
// TRANSLATORS: The label of the input file's field; "&" marks the access key (Alt and that letter),
// unique in the window. Short: it must fit to the left of the window's right edge.
inline constexpr Place kLabel1{"Label1", 15, 16, 43, 13, "Input file:", N_("&Input file:")};
inline constexpr Place kInput{"edInput", 15, 32, 201, 21, ""};
inline constexpr Place kBrowseInput{
    "btnBrowseInput", 223, 32, 60, 21, "Browse",
    // TRANSLATORS: The button beside the input file's field that opens the file dialog; the
    // system's own word for Browse. "&" marks the access key. It must fit a 60-pixel button.
    N_("&Browse"),
    // TRANSLATORS: What a screen reader calls the Browse button beside the input file.
    N_("Browse for the input file")};
// TRANSLATORS: The label of the output folder's field; "&" marks the access key, unique in the
// window.
inline constexpr Place kLabel2{"Label2", 15, 64, 49, 13, "Output dir:", N_("&Output dir:")};
inline constexpr Place kOutput{"edOut", 15, 80, 201, 21, kOutputDefault};
inline constexpr Place kBrowseOutput{
    "btnBrowseOut", 223, 80, 60, 21, "Browse",
    // TRANSLATORS: The button beside the output folder's field that opens the folder picker; the
    // same word as the other Browse button, with another access key. It must fit a 60-pixel button.
    N_("Bro&wse"),
    // TRANSLATORS: What a screen reader calls the Browse button beside the output folder.
    N_("Browse for the output folder")};
// TRANSLATORS: The button that starts extracting; "&" marks the access key. It must fit a 75-pixel
// button.
inline constexpr Place kStart{"btnStart", 12, 136, 75, 25, "Start", N_("&Start")};
// TRANSLATORS: The button that stops a run after the script being written; "&" marks the access
// key. It must fit a 75-pixel button.
inline constexpr Place kStop{"btnStop", 116, 136, 75, 25, "Stop", N_("S&top")};
// Anchored to the right and bottom edges: its right edge stays where it is
// when its text needs more room. The product's name: never translated.
inline constexpr Place kLabel3{"Label3", 243, 150, 52, 13, "Korvane"};
inline constexpr Place kProgressBar{"ProgressBar", 0, 167, 298, 16, "", nullptr,
                                    // TRANSLATORS: What a screen reader calls the progress bar.
                                    N_("Progress")};
// TRANSLATORS: A button of the message after a run: shows the output folder in the file manager.
inline constexpr const char* kOpenFolderText = N_("Open Folder");
inline constexpr int kProgressInitialMaximum = 100;

// TRANSLATORS: The title of the dialog that picks the output folder.
inline constexpr const char* kBrowseOutputTitle = N_("Choose output folder:");
// TRANSLATORS: The one file type of the dialog that picks the input file; "(*.*)" stays as it is.
inline constexpr const char* kAllFilesText = N_("All files (*.*)");

// A control's text as shown, with its access key, in the user's language
// (the credit and the fields' texts are not translated).
inline std::string ShownText(const Place& p) {
  return p.keyed != nullptr ? Tr(p.keyed) : std::string(p.text);
}
// The same without the access key's mark.
inline std::string PlainText(const Place& p) {
  return p.keyed != nullptr ? WithoutAccessKey(Tr(p.keyed)) : std::string(p.text);
}
// What a screen reader calls the control; empty where its text says it.
inline std::string AccessibleName(const Place& p) {
  return p.accessibleName != nullptr ? Tr(p.accessibleName) : std::string();
}

// The buttons of the error box when the settings cannot be saved: leave
// anyway (the default), or stay, and the next close tries again.
// TRANSLATORS: A button of the box that says the settings could not be saved: close the window all
// the same.
inline constexpr const char* kCloseWithoutSavingText = N_("Close without saving");
// TRANSLATORS: A button of the box that says the settings could not be saved: keep the window open;
// the system's own word for Cancel.
inline constexpr const char* kCancelText = N_("Cancel");

// Said, alone on its line, when the window cannot open for want of a display.
inline constexpr const char* kNoDisplayText =
    // TRANSLATORS: Said on the terminal when the window program finds no display; korvane-cli is
    // the command-line program's name.
    N_("No display could be opened; korvane-cli works without one.");

// Said when Open Folder cannot show the folder: {0} is the reason, and the
// folder's path follows on a line of its own, to be copied.
// TRANSLATORS: The title's button Open Folder could not show the folder; {0} is why. The folder's
// path follows on a line of its own.
inline constexpr const char* kOpenFolderFailed = N_("The folder could not be opened: {0}");
// The reasons the Linux window can tell (Windows tells the system's own).
inline constexpr const char* kNoFileManager =
    // TRANSLATORS: Why Open Folder could not show the folder; xdg-open is the program's name.
    N_("no file manager is installed (xdg-open was not found)");
// TRANSLATORS: Why Open Folder could not show the folder.
inline constexpr const char* kFileManagerFailed = N_("the desktop could not start a file manager");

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
// TRANSLATORS: The Stop button's text after it was pressed, until the run has ended; it must fit
// the same 75-pixel button.
inline constexpr const char* kStoppingText = N_("Stopping...");

// Asked when the window is closed during a run.
// TRANSLATORS: Asked when the user closes the window while a run goes on.
inline constexpr const char* kCloseQuestion = N_("Stop the run and close?");
// TRANSLATORS: A button of the question on closing during a run: stop the run, then close the
// window.
inline constexpr const char* kStopAndCloseText = N_("Stop and close");
// TRANSLATORS: A button of the question on closing during a run: let the run go on, the window
// stays.
inline constexpr const char* kKeepRunningText = N_("Keep running");

}  // namespace korvane::ui
