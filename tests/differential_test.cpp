// The engine against the literal block-by-block model on seeded containers
// built to hit the scan's edges, with and without injected faults.
#include <gtest/gtest.h>

#include "compare.h"
#include "generator.h"
#include "input.h"
#include "literal_model.h"
#include "run.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

constexpr int kSeeds = 300;

TEST(Differential, SameResultsAsTheLiteralModel) {
  std::int64_t entries = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = gen::EdgeContainer(static_cast<std::uint64_t>(seed));
    const Observed engine = RunBoth(bytes);
    entries += engine.outcome.count;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(entries, kSeeds);  // the generator really makes entries
}

TEST(Differential, SameResultsUnderInjectedFaults) {
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = gen::EdgeContainer(static_cast<std::uint64_t>(seed));
    gen::Rng rng(static_cast<std::uint64_t>(seed) * 7919);
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      RunSetup setup;
      setup.faults.entry = static_cast<int>(rng.Range(0, 4));
      switch (rng.Range(0, 4)) {
        case 0:
          setup.faults.failOpen = true;
          break;
        case 1: {
          // A payload that starts 1029 bytes or more into the input meets its
          // block ends 64507 bytes after its start, then every 65536.
          const std::int64_t near[] = {0, 1, 64506, 64507, 64508, 130042, 130043, 130044};
          setup.faults.diskFullAfter =
              rng.Chance(70) ? near[rng.Range(0, 7)] : rng.Range(0, 140000);
          break;
        }
        case 2:
          setup.faults.failCommit = true;
          break;
        case 3:
          setup.failReadsPast = rng.Range(0, static_cast<std::int64_t>(bytes.size()));
          break;
        default:
          setup.stopAfterInputs = static_cast<int>(rng.Range(1, 4));
          break;
      }
      RunBoth(bytes, setup);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The same on the real file system: identical trees and outcomes.
TEST(Differential, SameFilesOnDisk) {
  for (int seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = gen::EdgeContainer(static_cast<std::uint64_t>(seed));
    TempDir dir;
    MemoryInput modelInput(bytes), engineInput(bytes);
    FilesSink modelSink(SystemOs(), dir / "model"), engineSink(SystemOs(), dir / "engine");
    Running.store(true);
    const auto m = model::RunLiteralModel(modelInput, modelSink, {});
    Running.store(true);
    const auto e = ExtractScripts(engineInput, engineSink, {});
    EXPECT_EQ(m.count, e.count);
    EXPECT_EQ(m.notWritten, e.notWritten);
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
  }
}

}  // namespace
}  // namespace korvane::testing
