// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

#include "run_session.h"
#include "window_layout.h"

// The main window on Windows, built from the system's own controls: two path
// fields with their pickers, Start and Stop, a progress bar, and one message
// with the outcome of each run. Same rules as the Qt window (window/core/run_control.h).
// A Unicode window throughout; text meets the shared core as UTF-8.
class TfmMain : private korvane::ui::RunView {
 public:
  // startPath, when not empty, replaces a saved path (given on the command
  // line or dropped on the program's icon): a folder the output path, as a
  // dropped folder does, anything else the input path.
  TfmMain(HINSTANCE instance, std::wstring startPath);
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

  // Asks the user for a folder, starting at start with name in its name
  // field; false when cancelled, leaving path unchanged. The system's item
  // dialog where it has one, the shell's folder browser otherwise.
  bool BrowseFolder(const std::wstring& title, const std::wstring& start, const std::wstring& name,
                    std::wstring& path);

  void btnStartClick();
  void btnStopClick();
  void btnBrowseInputClick();
  void btnBrowseOutClick();
  void edChange();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle_(UINT message, WPARAM w, LPARAM l);
  void FormShow();
  // Saves the paths; false when saving failed and the user chose to stay.
  bool FormClose();
  // Says that the settings cannot be saved and asks whether to close all the
  // same; true to close.
  bool LeaveUnsaved();
  // Places every control for the window's current pixels per inch.
  void LayOut();
  void FilesDropped(HDROP drop);
  // Handles one queued message as a dialog does: Tab, Enter, Escape and the
  // access keys, then the rest.
  void Dispatch(MSG& msg);
  // A label's access key (Alt and its letter) focuses the field it names; true when msg was one.
  bool LabelAccessKey(const MSG& msg);
  int Scale(int designed) const { return ::MulDiv(designed, dpi_, 96); }

  // What the run session asks of the window.
  void Enable(korvane::ui::Control control, bool enabled) override;
  std::string InputText() const override;
  std::string OutputText() const override;
  void SetOutputText(const std::string& text) override;
  void SetBarMaximum(int maximum) override;
  void SetBarPosition(int position) override;
  void DispatchPending() override;
  void ShowMessage(const korvane::ui::OutcomeMessage& message) override;
  void EndProgram() override;
  void Focus(korvane::ui::Control control) override;
  void ShowStopping(bool stopping) override;

  // Asks whether a close during the run stops it.
  korvane::ui::CloseChoice AskCloseDuringRun();
  // Tells that the folder could not be shown, the system's error, and the folder's path.
  void CannotOpenFolder(const std::wstring& folder, unsigned long error);
  HWND ControlOf(korvane::ui::Control control) const;

  // The progress on the taskbar button, where the system has one: state is
  // one of the TBPF_ flags, TBPF_NOPROGRESS when no run is on.
  void TaskbarProgress(int state);

  HINSTANCE instance_ = nullptr;
  struct ITaskbarList3* taskbar_ = nullptr;
  int barMaximum_ = korvane::ui::kProgressInitialMaximum;
  int barPosition_ = 0;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  std::wstring startPath_;
  std::wstring readFile_;  // the settings file the starting values come from
  std::wstring IniFile;    // the settings file saved to, through the profile service
  korvane::ui::RunSession session_{*this};
};
