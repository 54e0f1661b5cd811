// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "profile_file.h"
#include "run_session.h"

class QCloseEvent;
class QCompleter;
class QDragEnterEvent;
class QDropEvent;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

// A progress bar that moves smoothly but changes the value screen readers
// see only in tenths of its range (AnnouncedPosition), and to the exact
// position once the run is over.
class SteppedProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  using QProgressBar::QProgressBar;
  // A new range, the bar at its start.
  void Restart(int maximum);
  // Moves the bar; the value follows in tenths.
  void Move(int position);
  // The run is over: the value is the position.
  void Settle() { setValue(shown_); }
  // Where the bar is drawn.
  int Shown() const { return shown_; }

 protected:
  void initStyleOption(QStyleOptionProgressBar* option) const override;

 private:
  int shown_ = 0;
};

// The main window: two path fields with their pickers, Start and Stop, a
// progress bar, and one message with the outcome of each run.
class TfmMain : public QWidget, private korvane::ui::RunView {
  Q_OBJECT

 public:
  // settingsPath overrides where the two paths are kept (empty: as
  // SettingsLocation says); startPath, when given, replaces a loaded path as
  // a drop does: a folder the output path, anything else the input path.
  explicit TfmMain(QWidget* parent = nullptr, QString settingsPath = {}, QString startPath = {});
  ~TfmMain() override;

  QLabel* Label1;
  QLineEdit* edInput;
  QPushButton* btnBrowseInput;
  QLabel* Label2;
  QLineEdit* edOut;
  QPushButton* btnBrowseOut;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QLabel* Label3;
  SteppedProgressBar* ProgressBar;
  QFileDialog* OpenDialog;

  // True while a run is active and no stop has been requested.
  bool Running() const { return session_.Running(); }

  // Asks the user for a folder, starting in start with name in the name
  // field; false when cancelled, leaving path unchanged.
  bool BrowseFolder(const QString& title, const QString& start, const QString& name, QString& path);

  // Shows a folder in the desktop's file manager; true when that could be
  // started. The desktop services by default; a test puts a recorder here.
  std::function<bool(const QString& folder)> OpenFolder;

 public slots:
  void btnStartClick();
  void btnStopClick();
  void btnBrowseInputClick();
  void btnBrowseOutClick();
  void edChange();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A file dropped on the window becomes the input, a folder the output.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormShow();
  // Saves the paths; false when saving failed and the user chose to stay.
  bool FormClose();

  QString settingsPath_;
  QString startPath_;
  std::unique_ptr<korvane::ui::ProfileFile> IniFile;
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
  QWidget* ControlOf(korvane::ui::Control control) const;
  // Asks whether a close during the run stops it.
  korvane::ui::CloseChoice AskCloseDuringRun();
  // Tells that the folder could not be shown, and why, with its path to copy.
  void CannotOpenFolder(const QString& folder);

  // The file dialog's fields and their completers, which the fields have only
  // while the dialog is up: a folder listing that finishes after the dialog
  // has gone would otherwise pop a completion list up alone, taking the next
  // click in the window.
  std::vector<std::pair<QPointer<QLineEdit>, QPointer<QCompleter>>> dialogCompleters_;
  bool shown_ = false;
  korvane::ui::RunSession session_{*this};
};
