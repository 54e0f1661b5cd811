// SPDX-License-Identifier: MIT
// The engine against the literal block-by-block model on seeded containers
// built to hit the scan's edges, with and without injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "choice.h"
#include "commits.h"
#include "compare.h"
#include "generator.h"
#include "literal_model.h"
#include "memory_input.h"
#ifndef _WIN32
#include "os_posix.h"
#include "reference_sink.h"
#endif
#include "run.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

constexpr int kSeeds = 300;

// A geometry to run, and the block size the containers are built for.
struct Case {
  RunGeometry geometry;
  std::int64_t builtFor;
};

// The programs' geometry, and small ones that meet block seams, re-reads and
// the look-behind's limit in inputs of a few hundred bytes; containers built
// for larger blocks than the run's keep the reading ahead busy.
class Differential : public ::testing::TestWithParam<Case> {
 protected:
  std::vector<std::byte> Container(int seed) const {
    return gen::EdgeContainer(static_cast<std::uint64_t>(seed), GetParam().builtFor,
                              GetParam().geometry.lookBehind);
  }
};

TEST_P(Differential, SameResultsAsTheLiteralModel) {
  std::int64_t entries = 0;
  RunSetup setup;
  setup.geometry = GetParam().geometry;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Observed engine = RunBoth(Container(seed), setup);
    entries += engine.outcome.count;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(entries, kSeeds);  // the generator really makes entries
}

TEST_P(Differential, SameResultsUnderInjectedFaults) {
  const std::int64_t block = GetParam().geometry.blockSize;
  // A payload that starts lookBehind + 5 bytes or more into the input meets
  // its first block end that many bytes short of a block after its start,
  // then one every block.
  const std::int64_t firstEnd = block - GetParam().geometry.lookBehind - 5;
  const std::int64_t near[] = {0,
                               1,
                               firstEnd - 1,
                               firstEnd,
                               firstEnd + 1,
                               firstEnd + block - 1,
                               firstEnd + block,
                               firstEnd + block + 1};
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = Container(seed);
    gen::Rng rng(static_cast<std::uint64_t>(seed) * 7919);
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      RunSetup setup;
      setup.geometry = GetParam().geometry;
      setup.faults.entry = static_cast<int>(rng.Range(0, 4));
      switch (rng.Range(0, 4)) {
        case 0:
          setup.faults.failOpen = true;
          break;
        case 1:
          setup.faults.diskFullAfter =
              rng.Chance(70) ? near[rng.Range(0, 7)] : rng.Range(0, block * 140000 / 65536);
          break;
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

// A pattern drawn from one of the names, or one of a few broad ones.
std::string RandomGlob(gen::Rng& rng, const std::vector<std::string>& names) {
  static const char* const kBroad[] = {"*",           "**",        "*.gsc",    "**/*.gsc",
                                       "[a-m]*",      "**[0-9]**", "?*/**",    "**/[!a-f]*.gsc",
                                       "**\\*_*.gsc", "[^x]**",    "*[/]*.gsc"};
  if (names.empty() || rng.Chance(25)) {
    return kBroad[rng.Range(0, static_cast<std::int64_t>(std::size(kBroad)) - 1)];
  }
  std::string glob = names[static_cast<std::size_t>(rng.Range(0, std::ssize(names) - 1))];
  const auto at = [&] { return static_cast<std::size_t>(rng.Range(0, std::ssize(glob))); };
  switch (rng.Range(0, 4)) {
    case 0:
      break;  // the name itself
    case 1:
      for (char& c : glob)
        if (rng.Chance(10) && c != '/' && c != '\\') c = '?';
      break;
    case 2:
      glob = glob.substr(0, at()) + "*";
      break;
    case 3:
      glob = "**" + glob.substr(at());
      break;
    default:
      glob = glob.substr(0, at()) + "**";
      break;
  }
  for (char& c : glob) {
    if (rng.Chance(10) && (c == '/' || c == '\\')) c = c == '/' ? '\\' : '/';
    if (rng.Chance(20) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return glob;
}

// Includes and excludes drawn from the names the container holds.
EntryChoice RandomChoice(gen::Rng& rng, const std::vector<std::string>& names) {
  std::vector<std::string> includes, excludes;
  for (std::int64_t k = rng.Range(0, 3); k > 0; --k) includes.push_back(RandomGlob(rng, names));
  for (std::int64_t k = rng.Range(0, 2); k > 0; --k) excludes.push_back(RandomGlob(rng, names));
  return EntryChoice(includes, excludes, rng.Chance(40));
}

std::vector<std::string> OpenedNames(const Observed& o) {
  std::vector<std::string> names;
  for (const auto& e : o.entries) names.push_back(e.name);
  return names;
}

// A random choice of entries: the model passes over those not chosen as it
// passes over written ones, and the engine must do the same.
TEST_P(Differential, SameResultsWithAChoiceOfEntries) {
  std::int64_t chosen = 0, notChosen = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = Container(seed);
    const std::vector<std::string> names = OpenedNames(RunModel(bytes));
    gen::Rng rng(static_cast<std::uint64_t>(seed) * 104729);
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const EntryChoice choice = RandomChoice(rng, names);
      RunSetup setup;
      setup.geometry = GetParam().geometry;
      setup.chosen = [&](std::string_view name) { return choice.Chosen(name); };
      if (rng.Chance(30)) setup.stopAfterInputs = static_cast<int>(rng.Range(1, 4));
      const Observed engine = RunBoth(bytes, setup);
      chosen += engine.outcome.count;
      notChosen += engine.outcome.notChosen;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Both kinds really occur.
  EXPECT_GT(chosen, kSeeds);
  EXPECT_GT(notChosen, kSeeds);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Differential,
                         ::testing::Values(Case{{}, 65536}, Case{{64, 16}, 64},
                                           Case{{100, 40}, 100}, Case{{64, 16}, 2048}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           const RunGeometry& g = param.param.geometry;
                           return "block" + std::to_string(g.blockSize) + "_behind" +
                                  std::to_string(g.lookBehind) + "_built" +
                                  std::to_string(param.param.builtFor);
                         });

// Thick stretches of false Signatures, where the run reads ahead on a thread
// of its own, between thin ones, where it reads for itself again, with
// payloads longer than what it reads ahead into, entries on both sides of each
// switch, and reads failing or a stop on the way. The run decides when to read
// ahead as it does for the programs.
TEST(Differential, ReadingAheadWhereSignaturesAreThick) {
  if (UsableProcessors() < 2) GTEST_SKIP() << "reading ahead needs two processors";
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  gen::Rng rng(77);
  auto thick = [&](std::int64_t length) {
    for (const std::int64_t end = w.offset() + length; w.offset() < end;) {
      w.FalseSignature(rng);
      w.Fill(rng, rng.Range(20, 80), gen::Filler::Random);
    }
  };
  auto entry = [&](std::size_t size) {
    w.Entry("e" + std::to_string(w.offset()) + ".gsc", gen::RandomBytes(rng, size));
  };
  thick(900000);
  entry(3000000);  // past what is read ahead, begun while reading ahead
  entry(100);
  thick(400000);
  w.Fill(rng, 700000, gen::Filler::Zeros);
  entry(500);
  thick(1500000);
  for (int k = 0; k < 40; ++k) {
    entry(static_cast<std::size_t>(rng.Range(0, 5000)));
    thick(rng.Range(0, 3000));
  }
  thick(300000);
  w.Entry("cut.gsc", 200000, gen::RandomBytes(rng, 1000));

  auto automatic = [](Input& i, EntrySink& s, const RunServices& r) {
    return ExtractScripts(i, s, r, {}, RunOverlap::Automatic);
  };
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  std::vector<RunSetup> setups(1);
  for (const std::int64_t past :
       {std::int64_t{500000}, std::int64_t{2000000}, size / 2, size - 5000}) {
    setups.emplace_back().failReadsPast = past;
  }
  setups.emplace_back().stopAfterInputs = 60;
  for (const RunSetup& setup : setups) {
    SCOPED_TRACE("fail reads past " + std::to_string(setup.failReadsPast) + ", stop after " +
                 std::to_string(setup.stopAfterInputs));
    const Observed model = RunModel(bytes, setup);
    const Observed engine = Observe(bytes, setup, automatic);
    ExpectSame(model, engine);
    if (setup.failReadsPast < 0 && setup.stopAfterInputs < 0) {
      EXPECT_EQ(engine.outcome.count, 44);
    }
  }
}

// Thick false Signatures are passed over without a block pass for each; where
// one lies just past what the block before it reaches, or another follows at
// once, a pass ends or a candidate is skipped there as in the model, and so
// the reports fall where the model's do. The gap before it follows a candidate
// whose block reaches a stretch not reported yet, one well inside a stretch,
// or an entry.
TEST(Differential, BlockEndsAmongThickSignatures) {
  const RunGeometry g;
  const std::int64_t reach =
      g.blockSize - g.lookBehind - 5;  // from a candidate to its block's last
  enum Before { FalseOne, Pairs, AnEntry };
  // One every 64 bytes up to the gap, then one every 64 bytes after it; in
  // pairs, each followed at once by another (which is skipped).
  auto container = [&](std::int64_t gapAt, std::int64_t gap, Before before) {
    const std::int64_t after = gapAt + gap;
    std::string s(static_cast<std::size_t>(after + 64 * 1200), 'x');
    auto put = [&](std::int64_t at, bool pair) {
      s.replace(static_cast<std::size_t>(at), 5, std::string(".gsc\0", 5));
      if (pair) s.replace(static_cast<std::size_t>(at + 5), 5, std::string(".gsc\0", 5));
    };
    for (std::int64_t m = gapAt; m >= 100; m -= 64) put(m, before == Pairs);
    for (std::int64_t k = 0; k < 1200; ++k) put(after + 64 * k, before == Pairs && k % 3 == 0);
    if (before == AnEntry) {
      // Header, the name "e.gsc" with its Signature at gapAt, three payload bytes.
      s.replace(static_cast<std::size_t>(gapAt - 13), 13,
                std::string("\xFF\xFF\xFF\xFF\x03\0\0\0\xFF\xFF\xFF\xFF"
                            "e",
                            13));
    }
    std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(s.data()),
                                 reinterpret_cast<const std::byte*>(s.data() + s.size()));
    gen::ContainerWriter w(bytes);
    w.Entry("after.gsc", Text("after"));
    return bytes;
  };
  // 66600: the candidate's block is the first to pass 128 KiB.
  for (const std::int64_t gapAt :
       {std::int64_t{66600}, std::int64_t{66700}, std::int64_t{67500}, std::int64_t{90000}}) {
    for (const std::int64_t gap : {reach - 1, reach, reach + 1, reach + 2}) {
      for (const Before before : {FalseOne, Pairs, AnEntry}) {
        SCOPED_TRACE("gap of " + std::to_string(gap) + " at " + std::to_string(gapAt) + " after " +
                     std::to_string(before));
        const Observed engine = RunBoth(container(gapAt, gap, before));
        EXPECT_EQ(engine.outcome.count, before == AnEntry ? 2 : 1);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// An entry nested in a payload that ends just past a MiB of input, its header
// and name before that MiB's end and its Signature after it, then thick false
// Signatures: reading ahead wraps its ring there, and the entry is still
// recognised from the bytes before the wrap.
TEST(Differential, AnEntryAcrossTheReadingRingsWrap) {
  for (const std::int64_t past : {1, 2, 3, 700}) {
    SCOPED_TRACE("resuming " + std::to_string(past) + " bytes past a MiB");
    const std::int64_t resume = (std::int64_t{1} << 20) + past;
    std::vector<std::byte> bytes(900000, std::byte{0x01});
    gen::ContainerWriter w(bytes);
    // The nested header and the first two bytes of its name end the payload;
    // the byte after the payload ("y") is skipped, and scanning resumes at ".gsc".
    std::string payload(static_cast<std::size_t>(resume - 1 - (900000 + 12 + 6)), '\x01');
    payload.replace(payload.size() - 14, 14,
                    std::string("\xFF\xFF\xFF\xFF\x03\0\0\0\xFF\xFF\xFF\xFFzz", 14));
    w.Entry("a.gsc", Text(payload));
    w.Bytes(std::string_view("y.gsc\0abc", 9));
    while (std::ssize(bytes) < resume + 300000)
      w.Bytes(std::string_view("\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01.gsc\0", 16));
    const Observed engine = RunBoth(bytes);
    EXPECT_EQ(engine.outcome.count, 2);
    if (::testing::Test::HasFailure()) return;
  }
}

#ifndef _WIN32
// Names that meet what is already in the output folder, with entries nested
// in the payloads that are abandoned when they fail.
std::vector<std::byte> CollidingContainer(std::uint64_t seed) {
  gen::Rng rng(seed);
  const std::string names[] = {
      "taken.gsc",
      "file/x.gsc",
      "ro.gsc",
      "old.gsc",
      "new.gsc",
      "sub\\new.gsc",
      "sub/n/x.gsc",
      "file.gsc",
      "file.gsc/y.gsc",
      gen::RandomStem(rng, 300) + ".gsc",
      "deep/" + gen::RandomStem(rng, 260) + "/z.gsc",
  };
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  const auto pick = [&] {
    return names[static_cast<std::size_t>(rng.Range(0, std::ssize(names) - 1))];
  };
  for (std::int64_t k = rng.Range(1, 12); k > 0; --k) {
    w.Fill(rng, rng.Range(0, 3000), gen::Filler::Random);
    std::vector<std::byte> payload;
    gen::ContainerWriter p(payload);
    p.Fill(rng, rng.Range(0, 20), gen::Filler::Random);
    if (rng.Chance(70))
      p.Entry(pick(), gen::RandomBytes(rng, static_cast<std::size_t>(rng.Range(0, 50))));
    p.Fill(rng, rng.Chance(20) ? rng.Range(65000, 140000) : rng.Range(1, 100), gen::Filler::Random);
    auto stored = static_cast<std::int32_t>(payload.size());
    if (rng.Chance(10)) stored = -1;
    w.Entry(pick(), stored, payload);
  }
  if (rng.Chance(30)) bytes.resize(bytes.size() - static_cast<std::size_t>(rng.Range(0, 20)));
  return bytes;
}

void Populate(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "taken.gsc");
  WriteFile(root / "file", Text("a file where a folder is needed"));
  WriteFile(root / "ro.gsc", Text("read-only"));
  std::filesystem::permissions(root / "ro.gsc", std::filesystem::perms::owner_read);
  WriteFile(root / "old.gsc", Text("old"));
  std::filesystem::permissions(
      root / "old.gsc", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::map<std::string, std::filesystem::perms> Modes(const std::filesystem::path& root) {
  std::map<std::string, std::filesystem::perms> modes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    modes[std::filesystem::relative(e.path(), root).string()] = e.symlink_status().permissions();
  }
  return modes;
}

// The model writing as a plain reader does into dir/model, and the engine,
// with its files put in place beside the scan, into dir/engine.
std::pair<RunOutcome, RunOutcome> RunOnDisk(const std::vector<std::byte>& bytes, const TempDir& dir,
                                            Os& os = SystemOs(), const RunGeometry& geometry = {},
                                            const RunServices& services = {}) {
  MemoryInput modelInput(bytes), engineInput(bytes);
  ReferenceSink modelSink(dir / "model");
  FilesSink engineSink(os, dir / "engine");
  return {model::RunLiteralModel(modelInput, modelSink, services, geometry),
          ExtractScripts(engineInput, engineSink, services, geometry, RunOverlap::Always)};
}

// On the real file system, the engine against the model writing as a plain
// reader does (create or truncate at the final name): same trees, modes and outcomes.
TEST(Differential, SameFilesOnDiskAsCreateOrTruncate) {
  std::int64_t refused = 0;
  for (int seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = seed <= 60 ? gen::EdgeContainer(static_cast<std::uint64_t>(seed))
                                  : CollidingContainer(static_cast<std::uint64_t>(seed));
    TempDir dir;
    Populate(dir.path() / "model");
    Populate(dir.path() / "engine");
    const auto [m, e] = RunOnDisk(bytes, dir);
    EXPECT_EQ(m.count, e.count);
    EXPECT_EQ(m.notWritten, e.notWritten);
    EXPECT_EQ(m.cutShort, e.cutShort);
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
    EXPECT_EQ(Modes(dir.path() / "model"), Modes(dir.path() / "engine"));
    refused += e.notWritten;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(refused, 100);  // the containers really meet the folder's contents
}

// The same on disk, with a random choice of entries: the files chosen, and
// the counts, are the model's filtered the same way.
TEST(Differential, SameFilesOnDiskWithAChoiceOfEntries) {
  std::int64_t notChosen = 0;
  for (int seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto bytes = seed <= 30 ? gen::EdgeContainer(static_cast<std::uint64_t>(seed))
                                  : CollidingContainer(static_cast<std::uint64_t>(seed));
    const std::vector<std::string> names = OpenedNames(RunModel(bytes));
    gen::Rng rng(static_cast<std::uint64_t>(seed) * 31337);
    const EntryChoice choice = RandomChoice(rng, names);
    RunServices services;
    services.chosen = [&](std::string_view name) { return choice.Chosen(name); };
    TempDir dir;
    Populate(dir.path() / "model");
    Populate(dir.path() / "engine");
    const auto [m, e] = RunOnDisk(bytes, dir, SystemOs(), {}, services);
    EXPECT_EQ(m.count, e.count);
    EXPECT_EQ(m.notWritten, e.notWritten);
    EXPECT_EQ(m.cutShort, e.cutShort);
    EXPECT_EQ(m.notChosen, e.notChosen);
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
    notChosen += e.notChosen;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(notChosen, 20);
}

// Over a tree written before, by the same container or one with a few bytes
// changed: leaving files that already hold their entry's bytes untouched
// gives the same files, modes and counts as the model's create-or-truncate.
TEST(Differential, OnlyChangedOverATreeWrittenBefore) {
  std::int64_t unchanged = 0, written = 0;
  for (int seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto before = seed <= 30 ? gen::EdgeContainer(static_cast<std::uint64_t>(seed))
                                   : CollidingContainer(static_cast<std::uint64_t>(seed));
    auto now = before;
    gen::Rng rng(static_cast<std::uint64_t>(seed) * 7);
    for (std::int64_t k = rng.Chance(50) ? rng.Range(1, 8) : 0; k > 0 && !now.empty(); --k) {
      now[static_cast<std::size_t>(rng.Range(0, std::ssize(now) - 1))] ^= std::byte{0x5A};
    }
    TempDir dir;
    Populate(dir.path() / "model");
    Populate(dir.path() / "engine");
    (void)RunOnDisk(before, dir);
    MemoryInput modelInput(now), engineInput(now);
    ReferenceSink modelSink(dir / "model");
    FilesSink engineSink(SystemOs(), dir / "engine", FilesSink::Existing::KeepUnchanged);
    const RunOutcome m = model::RunLiteralModel(modelInput, modelSink, {});
    const RunOutcome e = ExtractScripts(engineInput, engineSink, {}, {}, RunOverlap::Always);
    EXPECT_EQ(m.count, e.count);
    EXPECT_EQ(m.notWritten, e.notWritten);
    EXPECT_EQ(m.cutShort, e.cutShort);
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
    EXPECT_EQ(Modes(dir.path() / "model"), Modes(dir.path() / "engine"));
    unchanged += e.unchanged;
    written += e.count - e.unchanged;
    if (::testing::Test::HasFailure()) return;
  }
  // Both kinds really occur.
  EXPECT_GT(unchanged, 100);
  EXPECT_GT(written, 100);
}

// Every path beneath root, folders too.
std::vector<std::string> Paths(const std::filesystem::path& root) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A stop asked for in a report, while the entries after it are begun: the
// files and folders the model leaves, and its events.
TEST(Differential, AStopInAReportLeavesTheModelsFilesAndFolders) {
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  for (int k = 0; k < 300; ++k)
    w.Entry("d" + std::to_string(k / 7) + "/e" + std::to_string(k) + ".gsc", Text("payload"));
  for (const int stopAfter : {1, 2, 5, 17, 30}) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter));
    TempDir dir;
    ServiceLog modelLog, engineLog;
    modelLog.stopAfterInputs = engineLog.stopAfterInputs = stopAfter;
    MemoryInput modelInput(bytes), engineInput(bytes);
    ReferenceSink modelSink(dir / "model");
    FilesSink engineSink(SystemOs(), dir / "engine");
    const RunGeometry geometry{256, 32};
    const RunOutcome m =
        model::RunLiteralModel(modelInput, modelSink, modelLog.Services(), geometry);
    const RunOutcome e =
        ExtractScripts(engineInput, engineSink, engineLog.Services(), geometry, RunOverlap::Always);
    EXPECT_EQ(m.kind, RunOutcome::Kind::Interrupted);
    EXPECT_EQ(e.kind, m.kind);
    EXPECT_EQ(e.count, m.count);
    EXPECT_EQ(engineLog.events, modelLog.events);
    EXPECT_EQ(Paths(dir.path() / "engine"), Paths(dir.path() / "model"));
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
  }
}

// An entry that fails at creation (its name is an existing folder) before
// many small ones, one of them inside its payload: scanning resumes just
// after its Signature, so the nested one is found, then all the rest.
TEST(Differential, AnEntryFailingAtCreationBeforeManySmallOnes) {
  std::vector<std::byte> inner;
  gen::ContainerWriter nested(inner);
  gen::Rng rng(17);
  nested.Fill(rng, 30, gen::Filler::Random);
  nested.Entry("in.gsc", Text("nested"));
  nested.Fill(rng, 30, gen::Filler::Random);
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Fill(rng, 100, gen::Filler::Zeros);
  w.Entry("t.gsc", inner);
  for (int k = 0; k < 199; ++k) {
    w.Entry("k" + std::to_string(k) + ".gsc", Text("entry " + std::to_string(k)));
    w.Fill(rng, rng.Range(0, 3), gen::Filler::Zeros);
  }
  w.Fill(rng, 1, gen::Filler::Zeros);
  for (const RunGeometry geometry : {RunGeometry{}, RunGeometry{64, 16}}) {
    SCOPED_TRACE("block " + std::to_string(geometry.blockSize));
    TempDir dir;
    for (const char* side : {"model", "engine"})
      std::filesystem::create_directories(dir.path() / side / "t.gsc");
    const auto [m, e] = RunOnDisk(bytes, dir, SystemOs(), geometry);
    EXPECT_EQ(m.count, 200);
    EXPECT_EQ(m.notWritten, 1);
    EXPECT_EQ(e.count, m.count);
    EXPECT_EQ(e.notWritten, m.notWritten);
    const auto tree = ReadTree(dir.path() / "engine");
    EXPECT_TRUE(ReadTree(dir.path() / "model") == tree);
    EXPECT_EQ(tree.size(), 200u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "engine" / "t.gsc"));
  }
}

// Puts each file in place a little late, so that the entries after it are
// opened while it is still in flight.
class SlowPublishOs final : public PosixOs {
 public:
  std::error_code Publish(std::unique_ptr<OutputFile> file) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return PosixOs::Publish(std::move(file));
  }
};

// Tells the room it is given, and how many of its files were unpublished at once.
class RoomOs final : public PosixOs {
 public:
  explicit RoomOs(std::optional<std::uint64_t> room) : room_(room) {}
  std::optional<std::uint64_t> FreeBytes(OutputRoot&) override { return room_; }
  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root, const std::string& path,
                                                   bool expectFree) override {
    auto file = PosixOs::CreateOutput(root, path, expectFree);
    if (file) most_ = std::max(most_.load(), ++open_);
    return file;
  }
  std::error_code Publish(std::unique_ptr<OutputFile> file) override {
    const std::error_code error = PosixOs::Publish(std::move(file));
    --open_;
    return error;
  }
  void Discard(std::unique_ptr<OutputFile> file) noexcept override {
    PosixOs::Discard(std::move(file));
    --open_;
  }
  int MostAtOnce() const { return most_; }

 private:
  const std::optional<std::uint64_t> room_;
  std::atomic<int> open_{0};
  std::atomic<int> most_{0};
};

// On a nearly full target a file waiting for its name could be refused room
// that a later file took, where one at a time it would not: there every file
// is put in place before the next is made. With room, or where the room
// cannot be told, files wait.
TEST(Differential, NearlyFullTargetsPutEachFileInPlaceAtOnce) {
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  for (int k = 0; k < 40; ++k) w.Entry("e" + std::to_string(k) + ".gsc", Text("entry"));
  const std::optional<std::uint64_t> rooms[] = {FilesSink::kOverlapRoom - 1, std::nullopt,
                                                FilesSink::kOverlapRoom};
  for (const auto& room : rooms) {
    SCOPED_TRACE(room ? std::to_string(*room) : "unknown");
    TempDir dir;
    MemoryInput input(bytes);
    RoomOs os(room);
    FilesSink sink(os, dir / "out");
    const auto o = ExtractScripts(input, sink, {}, {}, RunOverlap::Always);
    EXPECT_EQ(o.count, 40);
    if (room && *room < FilesSink::kOverlapRoom) {
      EXPECT_EQ(os.MostAtOnce(), 1);
    } else {
      EXPECT_GT(os.MostAtOnce(), 1);
    }
  }
}

// Names that reach the place of an entry still in flight, or a folder on its
// way: the later one waits, so it meets what the model's plain writes leave.
TEST(Differential, EntriesMeetingOnesInFlight) {
  struct Meeting {
    std::vector<std::string> names;
    std::int64_t replaced;
    // A link in the output folder before the run, and the folder it names
    // there: another spelling of one folder.
    std::string link = {}, target = {};
  };
  const Meeting cases[] = {
      {{"a.gsc", "a.gsc"}, 1},
      {{"a.gsc", "a.gsc/b.gsc"}, 0},
      {{"a.gsc/b.gsc", "a.gsc"}, 0},
      {{"x/./a.gsc", "x//a.gsc"}, 1},
      {{"sub\\c.gsc", "sub/c.gsc"}, 1},
      {{"Up.gsc", "up.gsc", "UP.gsc"}, 0},
      {{"D/x.gsc", "L/x.gsc"}, 1, "L", "D"},
      {{"x.gsc", "self/x.gsc"}, 1, "self", "."},
  };
  for (const Meeting& c : cases) {
    SCOPED_TRACE(c.names.front() + " then " + c.names.back());
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (int k = 0; k < 3; ++k) w.Entry("f" + std::to_string(k) + ".gsc", Text("filler"));
    for (std::size_t k = 0; k < c.names.size(); ++k)
      w.Entry(c.names[k], Text("entry " + std::to_string(k)));
    TempDir dir;
    if (!c.link.empty()) {
      for (const char* side : {"model", "engine"}) {
        std::filesystem::create_directories(dir.path() / side / c.target);
        std::filesystem::create_directory_symlink(c.target, dir.path() / side / c.link);
      }
    }
    SlowPublishOs os;
    const auto [m, e] = RunOnDisk(bytes, dir, os);
    EXPECT_EQ(e.count, m.count);
    EXPECT_EQ(e.notWritten, m.notWritten);
    EXPECT_EQ(e.replaced, c.replaced);
    EXPECT_TRUE(ReadTree(dir.path() / "model") == ReadTree(dir.path() / "engine"));
  }
}

#endif

}  // namespace
}  // namespace korvane::testing
