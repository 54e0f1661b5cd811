// Runs the engine on arbitrary bytes and checks it against the literal model,
// and that every path it asks for lies under the output root.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "literal_model.h"
#include "recording.h"
#include "run.h"

namespace {

using namespace korvane;

const std::string kRoot = "out/r";

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckUnderRoot(const std::string& path, bool rootWalk) {
  std::size_t start = 0;
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '/') {
      if (path.compare(start, k - start, "..") == 0) Die("path with ..", path);
      start = k + 1;
    }
  }
  if (rootWalk && (path == "out" || path == kRoot)) return;
  if (path.rfind(kRoot + "/", 0) != 0) Die("path outside the root", path);
}

// Touches nothing: records each request and checks where it points.
class CheckingOs final : public PosixOs {
 public:
  bool prepared = false;
  std::error_code MakeFolder(const std::string& path) override {
    CheckUnderRoot(path, !prepared);
    return {};
  }
  Result<UniqueFd> CreateNew(const std::string& path) override {
    prepared = true;
    CheckUnderRoot(path, false);
    return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  WriteResult WriteAll(int, std::span<const std::byte> data) override { return {data.size(), {}}; }
  std::error_code Rename(const std::string& from, const std::string& to) override {
    CheckUnderRoot(from, false);
    CheckUnderRoot(to, false);
    return {};
  }
  std::error_code Remove(const std::string& path) override {
    CheckUnderRoot(path, false);
    return {};
  }
  Result<mode_t> ModeOf(const std::string& path) override {
    CheckUnderRoot(path, false);
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

  MemoryInput modelInput(bytes), engineInput(bytes);
  testing::RecordingSink modelSink, engineSink;
  Running.store(true);
  const RunOutcome m = model::RunLiteralModel(modelInput, modelSink, {});
  Running.store(true);
  const RunOutcome e = ExtractScripts(engineInput, engineSink, {});
  if (m.kind != e.kind || m.count != e.count || m.notWritten != e.notWritten) {
    Die("outcome differs", std::to_string(m.count) + " vs " + std::to_string(e.count));
  }
  if (!(modelSink.entries == engineSink.entries)) Die("entries differ", "");

  CheckingOs os;
  MemoryInput filesInput(bytes);
  FilesSink files(os, kRoot);
  Running.store(true);
  const RunOutcome f = ExtractScripts(filesInput, files, {});
  if (f.count != e.count) Die("files run differs", std::to_string(f.count));
  return 0;
}
