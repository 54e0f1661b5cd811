// SPDX-License-Identifier: MIT
// Runs the engine on arbitrary bytes and checks it against the literal model,
// and that every path it asks for lies under the output root. An input of six
// bytes or more starts with the run's setup: its geometry and one injected fault.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "commits.h"
#include "literal_model.h"
#include "memory_input.h"
#include "recording.h"
#include "run.h"

namespace {

using namespace korvane;

const std::string kRoot = "out/r";

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckNoDotDot(const std::string& path) {
  std::size_t start = 0;
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '/') {
      if (path.compare(start, k - start, "..") == 0) Die("path with ..", path);
      start = k + 1;
    }
  }
}

// A path the run hands the seam beneath the root: relative, and never up.
void CheckBeneath(const std::string& path) {
  CheckNoDotDot(path);
  if (path.empty() || path.front() == '/') Die("path not beneath the root", path);
}

class CheckingRoot final : public OutputRoot {};
class CheckingFile final : public OutputFile {};

// The whole seam, touching nothing: checks where each request points.
class CheckingOs final : public Os {
 public:
  bool opened = false;
  // Files created and not yet published or dropped: those waiting to be put
  // in place, which the worker publishes, and the one being written.
  std::atomic<int> openFiles{0};

  Result<UniqueFd> OpenInput(const std::string& path) override { Die("input opened", path); }
  Result<std::int64_t> SizeOf(int) override { Die("input size asked", ""); }
  Result<std::size_t> ReadAt(int, std::int64_t, std::span<std::byte>) override {
    Die("input read", "");
  }
  std::error_code Close(UniqueFd) override { Die("descriptor closed", ""); }

  std::error_code MakeFolder(const std::string& path) override {
    // Only the walk to the root, before it is opened.
    CheckNoDotDot(path);
    if (opened || !(path == "out" || path == kRoot)) Die("folder outside the root walk", path);
    return {};
  }
  Result<std::unique_ptr<OutputRoot>> OpenOutputRoot(const std::string& path) override {
    if (opened || path != kRoot) Die("root opened", path);
    opened = true;
    return std::unique_ptr<OutputRoot>(new CheckingRoot);
  }
  std::error_code MakeFolderBeneath(OutputRoot& root, const std::string& path) override {
    if (dynamic_cast<CheckingRoot*>(&root) == nullptr) Die("foreign root", path);
    CheckBeneath(path);
    return {};
  }
  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root, const std::string& path,
                                                   bool) override {
    if (dynamic_cast<CheckingRoot*>(&root) == nullptr) Die("foreign root", path);
    CheckBeneath(path);
    if (openFiles++ > static_cast<int>(InFlightLimit())) Die("too many files open at once", path);
    return std::unique_ptr<OutputFile>(new CheckingFile);
  }
  WriteResult Write(OutputFile& file, std::span<const std::byte> data) override {
    if (dynamic_cast<CheckingFile*>(&file) == nullptr) Die("foreign file", "");
    return {data.size(), {}};
  }
  std::error_code Publish(std::unique_ptr<OutputFile> file) override {
    if (!file) Die("nothing to publish", "");
    --openFiles;
    return {};
  }
  void Discard(std::unique_ptr<OutputFile> file) noexcept override {
    if (!file) Die("nothing to discard", "");
    --openFiles;
  }
};

// The geometry and fault a run is given, read from the input's first bytes.
struct Setup {
  RunGeometry geometry;
  testing::RecordingSink::Faults faults;
  std::int64_t failReadsPast = -1;
  int stopAfterInputs = -1;
  bool faulty = false;  // some fault is injected
};

constexpr std::size_t kSetupBytes = 6;

Setup ReadSetup(const std::uint8_t* d) {
  static constexpr RunGeometry kGeometries[] = {{64, 16}, {100, 40}, {}};
  Setup s;
  s.geometry = kGeometries[d[0] % 3];
  const std::int64_t amount = d[3] | (d[4] << 8) | (d[5] << 16);
  s.faults.entry = d[2] % 8;
  switch (d[1] % 6) {
    case 1:
      s.faults.failOpen = true;
      break;
    case 2:
      s.faults.diskFullAfter = amount;
      break;
    case 3:
      s.faults.failCommit = true;
      break;
    case 4:
      s.failReadsPast = amount;
      break;
    case 5:
      s.stopAfterInputs = 1 + static_cast<int>(amount % 64);
      break;
    default:
      return s;
  }
  s.faulty = true;
  return s;
}

struct Run {
  RunOutcome outcome;
  testing::RecordingSink sink;
  testing::ServiceLog log;
};

// `choose`: entries are chosen by their names (about three in four), the
// others passed over.
template <typename Runner>
void Observe(Run& run, std::span<const std::byte> bytes, const Setup& setup, Runner runner,
             bool choose = false) {
  MemoryInput input(bytes);
  if (setup.failReadsPast >= 0) input.FailReadsPast(setup.failReadsPast);
  run.sink.faults = setup.faults;
  run.log.stopAfterInputs = setup.stopAfterInputs;
  RunServices services = run.log.Services();
  if (choose) {
    services.chosen = [](std::string_view name) {
      return (std::hash<std::string_view>()(name) & 3) != 0;
    };
  }
  run.outcome = runner(input, run.sink, services);
}

// The model and the engine on the same bytes agree in everything they show;
// the engine's outcome.
RunOutcome Compare(std::span<const std::byte> bytes, const Setup& setup, bool choose) {
  Run m, e;
  Observe(
      m, bytes, setup,
      [&](Input& i, EntrySink& s, const RunServices& r) {
        return model::RunLiteralModel(i, s, r, setup.geometry);
      },
      choose);
  Observe(
      e, bytes, setup,
      [&](Input& i, EntrySink& s, const RunServices& r) {
        return ExtractScripts(i, s, r, setup.geometry, RunOverlap::Always);
      },
      choose);
  if (m.outcome.kind != e.outcome.kind || m.outcome.count != e.outcome.count ||
      m.outcome.notWritten != e.outcome.notWritten || m.outcome.cutShort != e.outcome.cutShort ||
      m.outcome.notChosen != e.outcome.notChosen || m.outcome.reason != e.outcome.reason) {
    Die(choose ? "outcome with a choice differs" : "outcome differs",
        std::to_string(m.outcome.count) + " vs " + std::to_string(e.outcome.count));
  }
  const std::size_t begun =
      testing::BegunBeforeTheStop(e.sink.entries, m.sink.entries.size(), e.outcome);
  if (begun != m.sink.entries.size() ||
      !std::equal(m.sink.entries.begin(), m.sink.entries.end(), e.sink.entries.begin())) {
    Die("entries differ", "");
  }
  if (m.log.events != e.log.events) Die("progress or pending-input calls differ", "");
  return e.outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup setup;
  if (size >= kSetupBytes) {
    setup = ReadSetup(data);
    data += kSetupBytes;
    size -= kSetupBytes;
  }
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

  const RunOutcome engine = Compare(bytes, setup, false);
  (void)Compare(bytes, setup, true);

  CheckingOs os;
  MemoryInput filesInput(bytes);
  FilesSink files(os, kRoot);
  const RunOutcome f = ExtractScripts(filesInput, files, {}, setup.geometry, RunOverlap::Always);
  if (!setup.faulty && f.count != engine.count) {
    Die("files run differs", std::to_string(f.count));
  }
  if (os.openFiles != 0) Die("a file left open", std::to_string(os.openFiles.load()));
  return 0;
}
