// SPDX-License-Identifier: MIT
#include "run_control.h"

#include <climits>

namespace korvane::ui {

RunOutcome RunControl::Run(const std::string& inputPath, const std::string& outputRoot,
                           const StopRequest& stop, Os& os, RunDetails* details) {
  RunServices services;
  if (details != nullptr) details->Attach(services);
  services.stop = &stop;
  services.setProgressRange = [this](std::int64_t m) { SetRange(m); };
  services.setProgressPosition = [this](std::int64_t p) {
    // Shown when the queue is dispatched, which is as often as anyone can see it.
    position_ = static_cast<int>(p >> shift_);
  };
  services.processPendingInput = [this] { ProcessPendingInput(); };
  dispatched_ = false;
  const RunOutcome outcome = ExtractScripts(inputPath, outputRoot, services, os);
  ShowPosition();
  return outcome;
}

void RunControl::SetRange(std::int64_t maximum) {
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
  lastDispatch_ = std::chrono::steady_clock::now();
}

}  // namespace korvane::ui
