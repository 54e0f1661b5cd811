// SPDX-License-Identifier: MIT
// Runs the engine on arbitrary bytes and checks it against the literal model,
// and that every path it asks for lies under the output root.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  int openFiles = 0;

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
  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root,
                                                   const std::string& path) override {
    if (dynamic_cast<CheckingRoot*>(&root) == nullptr) Die("foreign root", path);
    CheckBeneath(path);
    if (openFiles++ != 0) Die("two files open at once", path);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

  MemoryInput modelInput(bytes), engineInput(bytes);
  testing::RecordingSink modelSink, engineSink;
  const RunOutcome m = model::RunLiteralModel(modelInput, modelSink, {});
  const RunOutcome e = ExtractScripts(engineInput, engineSink, {});
  if (m.kind != e.kind || m.count != e.count || m.notWritten != e.notWritten ||
      m.cutShort != e.cutShort) {
    Die("outcome differs", std::to_string(m.count) + " vs " + std::to_string(e.count));
  }
  if (!(modelSink.entries == engineSink.entries)) Die("entries differ", "");

  CheckingOs os;
  MemoryInput filesInput(bytes);
  FilesSink files(os, kRoot);
  const RunOutcome f = ExtractScripts(filesInput, files, {});
  if (f.count != e.count) Die("files run differs", std::to_string(f.count));
  if (os.openFiles != 0) Die("a file left open", std::to_string(os.openFiles));
  return 0;
}
