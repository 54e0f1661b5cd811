// korvane-cli: the command-line companion of the window. Same engine, same texts.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "console.h"
#include "paths.h"
#include "run.h"

namespace {

// A one-line bar on stderr, redrawn at most ten times a second.
class TerminalProgress {
 public:
  void Range(std::int64_t maximum) { maximum_ = maximum; }
  void Position(std::int64_t position) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const int percent = maximum_ > 0 ? static_cast<int>(position * 100 / maximum_) : 100;
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 40 - filled, "", percent);
    shown_ = true;
  }
  void Finish() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 48, "");
  }

 private:
  std::int64_t maximum_ = 0;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Extracts the scripts stored in a container file.", "korvane-cli"};
  app.set_version_flag("--version", "korvane-cli 1.0");
  std::string input;
  std::string output = "out";
  bool list = false;
  app.add_flag("--list", list, "Write nothing; print offset, size and name of each entry");
  app.add_option("INPUT", input, "Container file")->required();
  app.add_option("OUTPUT_DIR", output, "Folder to write the scripts into (default: out)");
  try {
    app.parse(argc, argv);
    if (list && app.count("OUTPUT_DIR") > 0) {
      throw CLI::ValidationError("OUTPUT_DIR", "--list writes nothing and takes no OUTPUT_DIR");
    }
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  korvane::app::StopRunOnInterrupt();

  TerminalProgress progress;
  korvane::RunServices services;
  if (korvane::app::StderrIsTerminal()) {
    services.setProgressRange = [&](std::int64_t m) { progress.Range(m); };
    services.setProgressPosition = [&](std::int64_t p) { progress.Position(p); };
  }

  korvane::Running.store(true);
  korvane::RunOutcome outcome;
  if (list) {
    korvane::ListSink sink([](const korvane::EntryInfo& e) {
      std::printf("%lld\t%lld\t%.*s\n", static_cast<long long>(e.headerOffset),
                  static_cast<long long>(e.size), static_cast<int>(e.name.size()), e.name.data());
    });
    auto file = korvane::FileInput::Open(korvane::SystemOs(), input);
    if (file) {
      outcome = korvane::ExtractScripts(**file, sink, services);
    } else {
      outcome.kind = korvane::RunOutcome::Kind::Failed;
      outcome.reason = file.error();
    }
  } else {
    outcome = korvane::ExtractScripts(input, korvane::TrimTrailingSeparators(output), services);
  }
  korvane::Running.store(false);
  progress.Finish();

  const auto lines = korvane::OutcomeLines(outcome, input);
  std::FILE* to = outcome.kind == korvane::RunOutcome::Kind::Failed ? stderr : stdout;
  for (const auto& line : lines) std::fprintf(to, "%s\n", line.c_str());
  switch (outcome.kind) {
    case korvane::RunOutcome::Kind::Completed:
      return 0;
    case korvane::RunOutcome::Kind::Interrupted:
      return 130;
    case korvane::RunOutcome::Kind::Failed:
      return 1;
  }
  return 1;
}
