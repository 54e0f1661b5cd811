// SPDX-License-Identifier: MIT
#include "run_session.h"

#include "output_folder.h"
#include "paths.h"
#include "run_control.h"

namespace korvane::ui {

void RunSession::Start() {
  Run(nullptr);
}

void RunSession::StartEach(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return;
  Run(&inputs);
}

// The input field's file, or the inputs given.
void RunSession::Run(const std::vector<std::string>* inputs) {
  if (active_) return;
  view_.Enable(Control::Start, false);
  view_.Enable(Control::Stop, true);
  view_.Enable(Control::Input, false);
  view_.Enable(Control::Output, false);
  view_.Enable(Control::BrowseInput, false);
  view_.Enable(Control::BrowseOutput, false);
  view_.Focus(Control::Stop);
  active_ = true;
  endRequested_ = false;
  endQuietly_ = false;
  stop_.Clear();

  const std::string root = TrimTrailingSeparators(view_.OutputText());
  if (root != view_.OutputText()) view_.SetOutputText(root);

  RunControl run({
      [this](int maximum) { view_.SetBarMaximum(maximum); },
      [this](int position) { view_.SetBarPosition(position); },
      [this] { view_.DispatchPending(); },
  });
  const std::vector<std::string> fieldInput{view_.InputText()};
  const std::vector<std::string>& all = inputs != nullptr ? *inputs : fieldInput;
  // Beside the (first) input, so that the same fields always write to the same folder.
  const std::string folder = ResolveOutputRoot(root, all.front());
  RunDetails details;
  const std::vector<RunOutcome> outcomes = run.RunEach(all, folder, stop_, os_, &details);
  // The run has ended: it is no longer stopping.
  if (stop_.Requested()) view_.ShowStopping(false);
  // Whoever chose to stop and close has left and is told nothing.
  if (!endQuietly_) {
    // The input field is read again: it is what the user sees in the box.
    view_.ShowMessage(inputs != nullptr
                          ? MessageForEach(all, outcomes, folder, &details)
                          : MessageFor(outcomes.front(), view_.InputText(), folder, &details));
  }

  view_.Enable(Control::Start, true);
  view_.Enable(Control::Stop, false);
  view_.Enable(Control::Input, true);
  view_.Enable(Control::Output, true);
  view_.Enable(Control::BrowseInput, true);
  view_.Enable(Control::BrowseOutput, true);
  view_.Focus(Control::Start);
  active_ = false;
  if (endRequested_) view_.EndProgram();
}

void RunSession::Stop() {
  if (!active_ || stop_.Requested()) return;
  view_.Enable(Control::Stop, false);
  stop_.Request();
  view_.ShowStopping(true);
}

void RunSession::FieldsChanged() {
  if (active_) return;
  view_.Enable(Control::Start, StartEnabled(view_.InputText(), view_.OutputText()));
}

bool RunSession::CloseRequested(CloseChoice choice) {
  if (!active_) return true;
  endRequested_ = true;
  if (choice == CloseChoice::StopAndClose) {
    endQuietly_ = true;
    Stop();
  }
  return false;
}

}  // namespace korvane::ui
