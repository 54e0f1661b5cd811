// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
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
class QProgressBar;
class QPushButton;
class QShowEvent;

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
  QProgressBar* ProgressBar;
  QFileDialog* OpenDialog;

  // True while a run is active and no stop has been requested.
  bool Running() const { return session_.Running(); }

  // Asks the user for a folder; false when cancelled, leaving path unchanged.
  bool BrowseFolder(const QString& title, QString& path);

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

  // The file dialog's fields and their completers, which the fields have only
  // while the dialog is up: a folder listing that finishes after the dialog
  // has gone would otherwise pop a completion list up alone, taking the next
  // click in the window.
  std::vector<std::pair<QPointer<QLineEdit>, QPointer<QCompleter>>> dialogCompleters_;
  bool shown_ = false;
  korvane::ui::RunSession session_{*this};
};
