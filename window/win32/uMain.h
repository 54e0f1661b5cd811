// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

#include "run_session.h"

// The main window on Windows, built from the system's own controls: two path
// fields with their pickers, Start and Stop, a progress bar, and one message
// with the outcome of each run. Same rules as the Qt window (window/core/run_control.h).
class TfmMain : private korvane::ui::RunView {
 public:
  explicit TfmMain(HINSTANCE instance);
  TfmMain(const TfmMain&) = delete;
  TfmMain& operator=(const TfmMain&) = delete;
  ~TfmMain() override;

  // Loads the settings (FormShow), then shows the window.
  void Show(int how);
  // Runs the message loop until the program is to end; returns its status.
  int Run();

  HWND Handle = nullptr;
  HWND Label1 = nullptr;
  HWND edInput = nullptr;
  HWND btnBrowseInput = nullptr;
  HWND Label2 = nullptr;
  HWND edOut = nullptr;
  HWND btnBrowseOut = nullptr;
  HWND btnStart = nullptr;
  HWND btnStop = nullptr;
  HWND Label3 = nullptr;
  HWND ProgressBar = nullptr;

  // Asks the user for a folder; false when cancelled, leaving path unchanged.
  bool BrowseFolder(const std::string& title, std::string& path);

  void btnStartClick();
  void btnStopClick();
  void btnBrowseInputClick();
  void btnBrowseOutClick();
  void edChange();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle_(UINT message, WPARAM w, LPARAM l);
  void FormShow();
  // Saves the paths; false when saving failed and the window must stay.
  bool FormClose();
  static std::string Text(HWND control);

  // What the run session asks of the window.
  void Enable(korvane::ui::Control control, bool enabled) override;
  std::string InputText() const override { return Text(edInput); }
  std::string OutputText() const override { return Text(edOut); }
  void SetOutputText(const std::string& text) override;
  void SetBarMaximum(int maximum) override;
  void SetBarPosition(int position) override;
  void DispatchPending() override;
  void ShowMessage(const korvane::ui::OutcomeMessage& message) override;
  void EndProgram() override;

  HFONT font_ = nullptr;
  std::string IniFile;          // the settings file, written through the profile service
  std::string openDialogFile_;  // the file chosen last with the file-open dialog
  korvane::ui::RunSession session_{*this};
};
