// SPDX-License-Identifier: MIT
#include "run_control.h"

#include <climits>

namespace korvane::ui {

// Runs inputs in order through one sink and shows their progress in the window. The extraction
// reports back through callbacks: the range sets the scale, a position is only stored, and a
// request for pending input shows it and dispatches the queue. Positions depend on the scale, so
// the range has to come first.
std::error_code MakeOutputFolder(FilesSink& files) {
  files.Prepare();
  return files.RootError();
}

RunOutcome RunControl::Run(const std::string& inputPath, const std::string& outputRoot,
                           const StopRequest& stop, Os& os, RunDetails* details) {
  // There is always a front(): the stop check is skipped while outcomes is empty.
  return RunEach({inputPath}, outputRoot, stop, os, details).front();
}

std::vector<RunOutcome> RunControl::RunEach(const std::vector<std::string>& inputPaths,
                                            const std::string& outputRoot,
                                            const StopRequest& stop, Os& os,
                                            RunDetails* details) {
  RunServices services;
  if (details != nullptr) details->Attach(services);
  services.stop = &stop;
  services.setProgressRange = [this](std::int64_t m) { SetRange(m); };
  services.setProgressPosition = [this](std::int64_t p) {
    // Shown when the queue is dispatched, which is as often as anyone can see it.
    position_ = static_cast<int>(p >> shift_);
  };
  services.processPendingInput = [this] { ProcessPendingInput(); };
  std::vector<RunOutcome> outcomes;
  // One sink for every input, so that a later input's file of an earlier
  // one's name is known to replace it.
  FilesSink files(os, outputRoot);
  bool prepared = false;
  for (const std::string& inputPath : inputPaths) {
    if (!outcomes.empty() && stop.Requested()) break;
    // Lets the first request of each input dispatch at once.
    dispatched_ = false;
    RunOutcome& outcome = outcomes.emplace_back();
    auto input = FileInput::Open(os, inputPath);
    if (!input) {
      outcome.kind = RunOutcome::Kind::Failed;
      outcome.reason = input.error();
      continue;
    }
    // Waits for the first input that opens, so unreadable inputs alone create no folder.
    if (!prepared) {
      prepared = true;
      if (const std::error_code why = MakeOutputFolder(files)) {
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.outputError = why;
        break;
      }
    }
    outcome = ExtractScripts(**input, files, services);
    // The interval may have held back the last stored position.
    ShowPosition();
    if (outcome.kind == RunOutcome::Kind::Interrupted) break;
  }
  return outcomes;
}

void RunControl::SetRange(std::int64_t maximum) {
  // With a 32-bit int, a maximum of 4294967296 ends at shift 2 and a bar maximum of 1073741824.
  shift_ = 0;
  while ((maximum >> shift_) > INT_MAX) ++shift_;
  if (window_.setBarMaximum) window_.setBarMaximum(static_cast<int>(maximum >> shift_));
  position_ = 0;
  ShowPosition();
}

void RunControl::ShowPosition() {
  if (window_.setBarPosition) window_.setBarPosition(position_);
}

void RunControl::ProcessPendingInput() {
  const auto now = std::chrono::steady_clock::now();
  if (dispatched_ && now - lastDispatch_ < kDispatchInterval) return;
  ShowPosition();
  if (window_.dispatchPending) window_.dispatchPending();
  dispatched_ = true;
  // Read again, so that time spent in handlers does not count towards the interval.
  lastDispatch_ = std::chrono::steady_clock::now();
}

}  // namespace korvane::ui
