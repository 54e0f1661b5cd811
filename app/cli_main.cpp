// SPDX-License-Identifier: MIT
// korvane-cli: the command-line companion of the window. Same engine, same texts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_checks.h"
#include "console.h"
#include "list_json.h"
#include "named_lines.h"
#include "outcome_text.h"
#include "paths.h"
#include "run.h"
#include "run_control.h"
#include "terminal.h"
#include "terminal_progress.h"
#include "version.h"

namespace {

constexpr int kIncomplete = 3;  // completed, but not every entry was written whole

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Extracts the scripts stored in a container file.", "korvane-cli"};
  app.set_version_flag("--version", std::string("korvane-cli ") + korvane::kVersion);
  // A path such as /data/demo.bin is an input on every system, never an option.
  app.allow_windows_style_options(false);
  std::string input;
  std::string output = "out";
  bool list = false, json = false;
  app.add_flag("--list", list, "Write nothing; print offset, size and name of each entry");
  app.add_flag("--json", json, "With --list: one JSON array of the entries, refused ones too")
      ->needs("--list");
  app.add_option("INPUT", input, "Container file")->required();
  app.add_option("OUTPUT_DIR", output, "Folder to write the scripts into (default: out)");
  app.footer(
      "Exit status: 0 every entry written whole, 3 completed but some entries not written\n"
      "(or, with --list, refused) or cut short by the end of the input, 1 failed (the\n"
      "input could not be read or the output folder not created or opened), 2 bad usage,\n"
      "130 interrupted; 141 (as a shell shows it) when the output is closed early, as by\n"
      "| head.");
#ifdef _WIN32
  // Where "/?" asks a command for its help.
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "/?") {
      std::printf("%s", app.help().c_str());
      return 0;
    }
  }
#endif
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
    if (app.count("OUTPUT_DIR") > 0 && output.empty()) {
      throw CLI::ValidationError("OUTPUT_DIR", "must not be empty");
    }
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  korvane::StopRequest stop;
  korvane::app::HandleSignals(stop);

  if (const auto why = korvane::cli::UnscannableInput(input)) {
    korvane::app::Print(stderr, "Can't open file: " + input + "\n" + *why + "\n");
    return 1;
  }

  namespace terminal = korvane::cli::terminal;
  korvane::cli::TerminalProgress progress(fileno(stderr), list, list ? "found" : "written");
  korvane::RunServices services;
  if (progress.enabled()) {
    services.setProgressRange = [&](std::int64_t m) { progress.Range(m); };
    services.setProgressPosition = [&](std::int64_t p) { progress.Position(p); };
  }
  services.stop = &stop;
  korvane::cli::NamedLines reasons(terminal::IsTerminal(fileno(stderr)));
  services.entryNotWritten = [&](std::string_view name, std::error_code reason) {
    reasons.Add(list ? "would refuse " : "could not write ", name, ": " + reason.message());
  };
  korvane::cli::NamedLines replaced(terminal::IsTerminal(fileno(stderr)));
  services.entryReplaced = [&](std::string_view name) { replaced.Add("replaced ", name, ""); };
  services.entryWritten = [&](std::string_view) { progress.Counted(); };

  korvane::RunOutcome outcome;
  auto file = korvane::FileInput::Open(korvane::SystemOs(), input);
  if (!file) {
    outcome.kind = korvane::RunOutcome::Kind::Failed;
    outcome.reason = file.error();
  } else if (list) {
    const bool rowsOnTerminal = terminal::IsTerminal(fileno(stdout));
    korvane::ListSink rows([&](const korvane::EntryInfo& e) {
      progress.BeforeOutput();
      const std::string name = korvane::cli::ShownName(e.name, rowsOnTerminal);
      std::printf("%lld\t%lld\t%s\n", static_cast<long long>(e.headerOffset),
                  static_cast<long long>(e.size), name.c_str());
    });
    std::optional<korvane::cli::JsonListSink> jsonRows;
    if (json) jsonRows.emplace(stdout, [&] { progress.BeforeOutput(); });
    outcome = korvane::ExtractScripts(
        **file, jsonRows ? static_cast<korvane::EntrySink&>(*jsonRows) : rows, services);
  } else {
    korvane::FilesSink files(korvane::SystemOs(), korvane::TrimTrailingSeparators(output));
    if (const std::error_code why = korvane::ui::MakeOutputFolder(files)) {
      progress.Finish();
      korvane::app::Print(stderr, korvane::ui::CannotWriteText(output, why) + "\n");
      return 1;
    }
    outcome = korvane::ExtractScripts(**file, files, services);
  }
  progress.Finish();

  reasons.Print(stderr);
  replaced.Print(stderr);
  const auto lines = korvane::ui::OutcomeLines(outcome, input, list);
  // A listing's rows are its output; its summary goes beside the errors.
  std::FILE* to = outcome.kind == korvane::RunOutcome::Kind::Failed || list ? stderr : stdout;
  for (const auto& line : lines) korvane::app::Print(to, line + "\n");
  // A listing writes nothing.
  if (const std::string written = list ? "" : korvane::ui::WrittenBeforeFailure(outcome, output);
      !written.empty()) {
    korvane::app::Print(to, written + "\n");
  }
  switch (outcome.kind) {
    case korvane::RunOutcome::Kind::Completed:
      return outcome.notWritten != 0 || outcome.cutShort != 0 ? kIncomplete : 0;
    case korvane::RunOutcome::Kind::Interrupted:
      return 130;
    case korvane::RunOutcome::Kind::Failed:
      return 1;
  }
  return 1;
}
