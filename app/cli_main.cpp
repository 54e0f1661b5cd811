// korvane-cli: the command-line companion of the window. Same engine, same texts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "cli_checks.h"
#include "list_json.h"
#include "paths.h"
#include "run.h"
#include "terminal_progress.h"

namespace {

extern "C" void OnInterrupt(int) {
  korvane::Running.store(false);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Extracts the scripts stored in a container file.", "korvane-cli"};
  app.set_version_flag("--version", "korvane-cli 1.0");
  std::string input;
  std::string output = "out";
  bool list = false, json = false;
  app.add_flag("--list", list, "Write nothing; print offset, size and name of each entry");
  app.add_flag("--json", json, "With --list: one JSON array of the entries, refused ones too")
      ->needs("--list");
  app.add_option("INPUT", input, "Container file")->required();
  app.add_option("OUTPUT_DIR", output, "Folder to write the scripts into (default: out)");
  if (const auto unknown = korvane::cli::UnknownOption(app, argc, argv)) {
    std::fprintf(stderr, "unknown option %s\nRun with --help for more information.\n",
                 unknown->c_str());
    return 2;
  }
  try {
    app.parse(argc, argv);
    if (list && app.count("OUTPUT_DIR") > 0) {
      throw CLI::ValidationError("OUTPUT_DIR", "--list writes nothing and takes no OUTPUT_DIR");
    }
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = static_cast<int>(SA_RESETHAND);  // a second Ctrl-C ends the program at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  if (const auto why = korvane::cli::UnscannableInput(input)) {
    std::fprintf(stderr, "Can't open file: %s\n%s\n", input.c_str(), why->c_str());
    return 1;
  }

  korvane::cli::TerminalProgress progress(STDERR_FILENO);
  korvane::RunServices services;
  if (progress.enabled()) {
    services.setProgressRange = [&](std::int64_t m) { progress.Range(m); };
    services.setProgressPosition = [&](std::int64_t p) { progress.Position(p); };
  }

  korvane::Running.store(true);
  korvane::RunOutcome outcome;
  if (list) {
    korvane::ListSink rows([&](const korvane::EntryInfo& e) {
      progress.BeforeOutput();
      std::printf("%lld\t%lld\t%.*s\n", static_cast<long long>(e.headerOffset),
                  static_cast<long long>(e.size), static_cast<int>(e.name.size()), e.name.data());
    });
    std::optional<korvane::cli::JsonListSink> jsonRows;
    if (json) jsonRows.emplace(stdout, [&] { progress.BeforeOutput(); });
    korvane::EntrySink& sink = jsonRows ? static_cast<korvane::EntrySink&>(*jsonRows) : rows;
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
  // Standard output holds nothing but the JSON array.
  std::FILE* to = outcome.kind == korvane::RunOutcome::Kind::Failed || json ? stderr : stdout;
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
