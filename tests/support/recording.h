// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "sink.h"

namespace korvane::testing {

// One entry as a sink saw it.
struct Recorded {
  std::int64_t headerOffset = 0;
  std::int64_t size = 0;
  std::string name;
  std::vector<std::byte> bytes;
  bool committed = false;
  bool operator==(const Recorded&) const = default;
};

// Keeps everything it is given; can play a failing disk for one entry. Hands
// its written entries over (Hold), so that a run may commit them on another
// thread; a deque keeps each entry where it is while later ones are added.
class RecordingSink final : public EntrySink {
 public:
  struct Faults {
    int entry = -1;                   // index among opened entries (refused opens count too)
    bool failOpen = false;            // its file cannot be created
    std::int64_t diskFullAfter = -1;  // bytes of it that fit before the disk is full
    bool failCommit = false;          // closing it fails
  };
  Faults faults;
  std::deque<Recorded> entries;  // committed and abandoned, in order
  int prepared = 0;

  void Prepare() override { ++prepared; }
  std::error_code Open(const EntryInfo& e) override {
    const bool fail = faults.failOpen && opens_ == faults.entry;
    current_ = opens_++;
    if (fail) return std::make_error_code(std::errc::permission_denied);
    entries.push_back({e.headerOffset, e.size, std::string(e.name), {}, false});
    return {};
  }
  WriteResult Write(std::span<const std::byte> data) override {
    auto& bytes = entries.back().bytes;
    std::size_t fits = data.size();
    if (current_ == faults.entry && faults.diskFullAfter >= 0) {
      const auto room = faults.diskFullAfter - static_cast<std::int64_t>(bytes.size());
      fits = static_cast<std::size_t>(
          std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(fits)));
    }
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(fits));
    if (fits < data.size()) return {fits, std::make_error_code(std::errc::no_space_on_device)};
    return {fits, {}};
  }
  std::error_code Commit() override { return Held(entries.back(), FailsCommit()).Commit().error; }
  void Abandon() noexcept override {}
  std::unique_ptr<HeldEntry> Hold() override {
    return std::make_unique<Held>(entries.back(), FailsCommit());
  }

 private:
  class Held final : public HeldEntry {
   public:
    Held(Recorded& entry, bool fail) : entry_(entry), fail_(fail) {}
    Committed Commit() override {
      if (fail_) return {std::make_error_code(std::errc::io_error)};
      entry_.committed = true;
      return {};
    }

   private:
    Recorded& entry_;
    bool fail_;
  };
  bool FailsCommit() const { return faults.failCommit && current_ == faults.entry; }

  int opens_ = 0;
  int current_ = -1;
};

// How many of the engine's entries the model's must match: entries the
// engine began ahead of a report that then stopped the run are never put in
// place, and the model never reached them.
inline std::size_t BegunBeforeTheStop(const std::deque<Recorded>& engine, std::size_t model,
                                      const RunOutcome& outcome) {
  std::size_t begun = engine.size();
  if (outcome.kind == RunOutcome::Kind::Interrupted) {
    while (begun > model && !engine[begun - 1].committed) --begun;
  }
  return begun;
}

// What a run told its caller, in order: 'R' range, 'P' position, 'I' pending input.
struct ServiceLog {
  std::vector<std::pair<char, std::int64_t>> events;
  int stopAfterInputs = -1;  // requests a stop at that pending-input call
  std::function<void()> onInput;
  StopRequest stop;

  RunServices Services() {
    RunServices s;
    s.setProgressRange = [this](std::int64_t m) { events.emplace_back('R', m); };
    s.setProgressPosition = [this](std::int64_t p) { events.emplace_back('P', p); };
    s.processPendingInput = [this] {
      events.emplace_back('I', 0);
      if (onInput) onInput();
      if (--stopAfterInputs == 0) stop.Request();
    };
    s.stop = &stop;
    return s;
  }
};

}  // namespace korvane::testing
