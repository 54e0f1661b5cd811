// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "os.h"
#include "outcome_text.h"
#include "run.h"

// One run from the Start click to the idle window again, the same for both
// windows: the run's state, the enabling rules, the trimmed output field,
// the outcome message and a close requested during the run.
namespace korvane::ui {

// The controls a run enables and disables.
enum class Control { Start, Stop, Input, Output, BrowseInput, BrowseOutput };

// What the session asks of a window.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void Enable(Control control, bool enabled) = 0;
  virtual std::string InputText() const = 0;
  virtual std::string OutputText() const = 0;
  virtual void SetOutputText(const std::string& text) = 0;
  // The progress bar counts in int; RunControl scales the input's size to it.
  virtual void SetBarMaximum(int maximum) = 0;
  virtual void SetBarPosition(int position) = 0;
  // Handles every queued message and returns once the queue is empty.
  virtual void DispatchPending() = 0;
  // Shows the message and returns once the user has dismissed it.
  virtual void ShowMessage(const OutcomeMessage& message) = 0;
  // Ends the program; called when the window was closed during the run.
  virtual void EndProgram() = 0;
  // Gives the keyboard focus to the control: Stop when a run starts, Start
  // after it, so that the keys always reach a control that acts.
  virtual void Focus(Control) {}
  // Shows that the run is stopping (Stop reads kStoppingText), or no longer.
  virtual void ShowStopping(bool) {}
};

// What the user chose when closing the window during a run.
enum class CloseChoice {
  KeepRunning,   // the run goes on; the program ends after its message
  StopAndClose,  // the run stops after the entry being written; the program ends then
};

class RunSession {
 public:
  explicit RunSession(RunView& view, Os& os = SystemOs()) : view_(view), os_(os) {}

  // Start was pressed: runs to the end and shows the outcome. Does nothing
  // while a run is active.
  void Start();
  // Several files were dropped: runs them one after another into the output
  // folder, as Start runs the input field's file, and shows one message that
  // sums them up. The window shows the first in the input field.
  void StartEach(const std::vector<std::string>& inputs);
  // Stop was pressed: the run ends after the entry being written.
  void Stop();
  // A field changed: while idle, Start is enabled when both fields hold text.
  void FieldsChanged();
  // The window is to close (its settings are saved). True when it may close
  // now; during a run it stays, and the program ends as chosen: after the
  // run's message, or as soon as the run has stopped, with no message.
  bool CloseRequested(CloseChoice choice = CloseChoice::KeepRunning);
  // True once the program is to end when the run is over.
  bool EndPending() const { return active_ && endRequested_; }
  // True once the run is to stop, until it has.
  bool Stopping() const { return active_ && stop_.Requested(); }
  // A request to end the program arrived while a run is active.
  void EndRequested() { endRequested_ = true; }

  bool Active() const { return active_; }
  // True while a run is active and no stop has been requested.
  bool Running() const { return active_ && !stop_.Requested(); }

 private:
  RunView& view_;
  void Run(const std::vector<std::string>* inputs);

  Os& os_;
  bool active_ = false;
  bool endRequested_ = false;
  bool endQuietly_ = false;
  StopRequest stop_;
};

}  // namespace korvane::ui
