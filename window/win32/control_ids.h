// SPDX-License-Identifier: MIT
#pragma once

// Control identifiers of the native window, shared with its test driver.
namespace korvane::winui {

inline constexpr const wchar_t* kWindowClass = L"TfmMain";
// The application icon's resource, in both programs.
inline constexpr int kIconId = 1;

enum ControlId : int {
  kStartId = 1,  // IDOK: Enter presses the default button
  kInputId = 101,
  kBrowseInputId,
  kOutId,
  kBrowseOutId,
  kStopId,
  kProgressId,
  kLabel1Id,
  kLabel2Id,
  kLabel3Id,
  kOpenFolderId,    // the outcome message's button that opens the folder written to
  kStopAndCloseId,  // the answers to closing during a run
  kKeepRunningId,
  kCloseWithoutSavingId,  // the settings error box's button that closes all the same
};

}  // namespace korvane::winui
