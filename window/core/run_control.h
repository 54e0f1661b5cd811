// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome_text.h"
#include "run.h"
#include "window_layout.h"

// What the Qt window and the native Windows window share and no toolkit
// needs: the enabling rule, the settings keys and the wiring of a run to a
// progress bar and the message queue.
namespace korvane::ui {

// While idle, Start is enabled exactly when both fields hold text (spaces count).
inline bool StartEnabled(std::string_view input, std::string_view output) {
  return !input.empty() && !output.empty();
}

inline constexpr const char* kSettingsSection = "MAIN";
inline constexpr const char* kInputKey = "InputFile";
inline constexpr const char* kOutputKey = "OutDir";

// The bar's position as screen readers are told of it: in tenths of its
// range, since each change of the value they see is announced, and a run
// moves the bar every few milliseconds.
inline constexpr int kAnnouncedSteps = 10;
inline int AnnouncedPosition(int position, int maximum) {
  if (maximum <= 0) return position;
  const std::int64_t tenth = std::int64_t{position} * kAnnouncedSteps / maximum;
  return static_cast<int>(tenth * maximum / kAnnouncedSteps);
}

// Makes the output folder of files before anything is scanned; the system's
// reason when it cannot be made or opened. A run is then refused, as every
// entry would fail: korvane-cli and both windows say so first.
std::error_code MakeOutputFolder(FilesSink& files);

// What a window lends a run: its progress bar (which counts in int) and its
// message queue.
struct WindowServices {
  std::function<void(int maximum)> setBarMaximum;
  std::function<void(int position)> setBarPosition;
  // Handles every queued message and returns once the queue is empty.
  std::function<void()> dispatchPending;
};

// Runs the extraction on the window's thread. The run asks for pending input
// after every block; the queue is dispatched (and the bar moved) at most every
// 15 ms, which keeps Stop responsive without costing more than the scan.
class RunControl {
 public:
  static constexpr std::chrono::milliseconds kDispatchInterval{15};

  explicit RunControl(WindowServices window) : window_(std::move(window)) {}
  // outputRoot is already trimmed; the bar keeps the last position afterwards.
  // An input that cannot be opened fails the run (Failed with its reason), and
  // so does an output folder that cannot be made (Failed with outputError),
  // before anything is scanned. The run ends early once stop is requested.
  // details, when given, gathers the entries the message names.
  RunOutcome Run(const std::string& inputPath, const std::string& outputRoot,
                 const StopRequest& stop, Os& os = SystemOs(), RunDetails* details = nullptr);
  // The inputs one after another into one folder, in order, as korvane-cli
  // runs several: a later input's file of an earlier one's name replaces it,
  // and counts so. An input that cannot be opened is Failed and the next one
  // runs; an output folder that cannot be made, or a stop, ends the run
  // there. One outcome for each input run, in order.
  std::vector<RunOutcome> RunEach(const std::vector<std::string>& inputPaths,
                                  const std::string& outputRoot, const StopRequest& stop,
                                  Os& os = SystemOs(), RunDetails* details = nullptr);

 private:
  void SetRange(std::int64_t maximum);
  void ProcessPendingInput();
  void ShowPosition();

  WindowServices window_;
  int shift_ = 0;  // the bar counts in units of 2^shift bytes
  int position_ = 0;
  bool dispatched_ = false;
  std::chrono::steady_clock::time_point lastDispatch_{};
};

}  // namespace korvane::ui
