// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "literal_model.h"
#include "memory_input.h"
#include "recording.h"
#include "run.h"

namespace korvane::testing {

// Everything a run showed: its outcome, what its sink received, what its caller was told.
struct Observed {
  RunOutcome outcome;
  std::deque<Recorded> entries;
  std::vector<std::pair<char, std::int64_t>> events;
};

struct RunSetup {
  RecordingSink::Faults faults;
  // A negative value leaves the input fully readable. Zero already arms the failure, so every read
  // that would deliver a byte fails.
  std::int64_t failReadsPast = -1;
  int stopAfterInputs = -1;
  RunGeometry geometry;
  std::function<bool(std::string_view name)> chosen;  // every entry, when empty
};

// Builds a fresh input, sink and log for each call, so nothing carries over from one run to the
// next. The runner gets all three by reference and must be done with them when it returns, since
// the results are gathered right after.
template <typename Runner>
Observed Observe(const std::vector<std::byte>& bytes, const RunSetup& setup, Runner run) {
  MemoryInput input(bytes);
  if (setup.failReadsPast >= 0) input.FailReadsPast(setup.failReadsPast);
  RecordingSink sink;
  sink.faults = setup.faults;
  ServiceLog log;
  log.stopAfterInputs = setup.stopAfterInputs;
  Observed o;
  RunServices services = log.Services();
  services.chosen = setup.chosen;
  o.outcome = run(input, sink, services);
  o.entries.assign(sink.entries.begin(), sink.entries.end());
  o.events = std::move(log.events);
  return o;
}

inline Observed RunEngine(const std::vector<std::byte>& bytes, const RunSetup& setup = {}) {
  // The geometry is not part of RunServices, so the lambda takes it from setup. Capturing by
  // reference is enough because Observe calls the lambda before it returns.
  return Observe(bytes, setup, [&](Input& i, EntrySink& s, const RunServices& r) {
    return ExtractScripts(i, s, r, setup.geometry, RunOverlap::Always);
  });
}

inline Observed RunModel(const std::vector<std::byte>& bytes, const RunSetup& setup = {}) {
  return Observe(bytes, setup, [&](Input& i, EntrySink& s, const RunServices& r) {
    return model::RunLiteralModel(i, s, r, setup.geometry);
  });
}

// Fails the current test unless both runs showed exactly the same.
inline void ExpectSame(const Observed& model, const Observed& engine) {
  // These checks do not stop at the first difference, so one failing run reports each outcome
  // field that differs.
  EXPECT_EQ(model.outcome.kind, engine.outcome.kind);
  EXPECT_EQ(model.outcome.count, engine.outcome.count);
  EXPECT_EQ(model.outcome.notWritten, engine.outcome.notWritten);
  EXPECT_EQ(model.outcome.cutShort, engine.outcome.cutShort);
  EXPECT_EQ(model.outcome.notChosen, engine.outcome.notChosen);
  EXPECT_EQ(model.outcome.reason, engine.outcome.reason);
  EXPECT_EQ(model.events, engine.events);
  // The loop below indexes both lists by the model's count, so a mismatch has to end the
  // comparison here. It leaves only this function: RunBoth still returns the engine's view.
  ASSERT_EQ(model.entries.size(),
            BegunBeforeTheStop(engine.entries, model.entries.size(), engine.outcome));
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    EXPECT_EQ(model.entries[k].name, engine.entries[k].name) << "entry " << k;
    EXPECT_EQ(model.entries[k].headerOffset, engine.entries[k].headerOffset) << "entry " << k;
    EXPECT_EQ(model.entries[k].committed, engine.entries[k].committed) << "entry " << k;
    // Compared as a plain condition so that a mismatch names the entry without printing both
    // payloads.
    EXPECT_TRUE(model.entries[k].bytes == engine.entries[k].bytes) << "entry " << k;
  }
}

// Runs both and checks they agree; returns the engine's view.
inline Observed RunBoth(const std::vector<std::byte>& bytes, const RunSetup& setup = {}) {
  Observed model = RunModel(bytes, setup);
  Observed engine = RunEngine(bytes, setup);
  ExpectSame(model, engine);
  return engine;
}

}  // namespace korvane::testing
