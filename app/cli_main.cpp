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
#include "texts.h"
#include "version.h"

namespace {

constexpr int kIncomplete = 3;  // completed, but not every entry was written whole

}  // namespace

int main(int argc, char** argv) {
  using korvane::ui::Fill;
  using korvane::ui::Tr;
  // TRANSLATORS: The first line of korvane-cli --help.
  CLI::App app{Tr("Extracts the scripts stored in a container file."), "korvane-cli"};
  korvane::cli::TranslateHelp(app);
  app.set_version_flag("--version", std::string("korvane-cli ") + korvane::kVersion,
                       // TRANSLATORS: korvane-cli --help: what --version does.
                       Tr("Display program version information and exit"));
  // A path such as /data/demo.bin is an input on every system, never an option.
  app.allow_windows_style_options(false);
  std::string input;
  std::string output = "out";
  bool list = false, json = false;
  // TRANSLATORS: korvane-cli --help: what --list does; "offset, size and name" are the three
  // columns it prints.
  app.add_flag("--list", list, Tr("Write nothing; print offset, size and name of each entry"));
  // TRANSLATORS: korvane-cli --help: what --json does.
  app.add_flag("--json", json, Tr("With --list: one JSON array of the entries, refused ones too"))
      ->needs("--list");
  // TRANSLATORS: korvane-cli --help: what the INPUT argument is.
  app.add_option("INPUT", input, Tr("Container file"))->required();
  // TRANSLATORS: korvane-cli --help: what the OUTPUT_DIR argument is; "out" is the folder's name,
  // kept as it is.
  app.add_option("OUTPUT_DIR", output, Tr("Folder to write the scripts into (default: out)"));
  app.footer(
      // TRANSLATORS: korvane-cli --help: the exit statuses, lines of at most 80 columns; "| head"
      // and the numbers stay as they are.
      Tr("Exit status: 0 every entry written whole, 3 completed but some entries not written\n"
         "(or, with --list, refused) or cut short by the end of the input, 1 failed (the\n"
         "input could not be read or the output folder not created or opened), 2 bad usage,\n"
         "130 interrupted; 141 (as a shell shows it) when the output is closed early, as by\n"
         "| head."));
  // TRANSLATORS: Said after a usage error; "--help" stays as it is.
  const std::string seeHelp = Tr("Run with --help for more information.");
#ifdef _WIN32
  // Where "/?" asks a command for its help.
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "/?") {
      korvane::app::Print(stdout, app.help());
      return 0;
    }
  }
#endif
  if (const auto unknown = korvane::cli::UnknownOption(app, argc, argv)) {
    // TRANSLATORS: {0} is an option korvane-cli does not know, as given.
    korvane::app::Print(stderr, Fill(Tr("unknown option {0}"), {*unknown}) + "\n" + seeHelp + "\n");
    return 2;
  }
  try {
    app.parse(argc, argv);
    if (list && app.count("OUTPUT_DIR") > 0) {
      // TRANSLATORS: A usage error; --list and OUTPUT_DIR stay as they are.
      throw CLI::ValidationError("OUTPUT_DIR", Tr("--list writes nothing and takes no OUTPUT_DIR"));
    }
    if (app.count("OUTPUT_DIR") > 0 && output.empty()) {
      // TRANSLATORS: A usage error after "OUTPUT_DIR: ": the argument was given empty.
      throw CLI::ValidationError("OUTPUT_DIR", Tr("must not be empty"));
    }
  } catch (const CLI::CallForHelp&) {
    korvane::app::Print(stdout, app.help());
    return 0;
  } catch (const CLI::CallForVersion&) {
    korvane::app::Print(stdout, std::string("korvane-cli ") + korvane::kVersion + "\n");
    return 0;
  } catch (const CLI::ParseError& e) {
    korvane::app::Print(stderr, korvane::cli::UsageErrorText(e) + "\n" + seeHelp + "\n");
    return 2;
  }

  korvane::StopRequest stop;
  korvane::app::HandleSignals(stop);

  if (const auto why = korvane::cli::UnscannableInput(input)) {
    korvane::app::Print(stderr, Fill(Tr("Can't open file: {0}"), {input}) + "\n" + *why + "\n");
    return 1;
  }

  namespace terminal = korvane::cli::terminal;
  korvane::cli::TerminalProgress progress(
      fileno(stderr), list,
      list ? korvane::cli::CountWords::Found : korvane::cli::CountWords::Written);
  korvane::RunServices services;
  if (progress.enabled()) {
    services.setProgressRange = [&](std::int64_t m) { progress.Range(m); };
    services.setProgressPosition = [&](std::int64_t p) { progress.Position(p); };
  }
  services.stop = &stop;
  korvane::cli::NamedLines reasons(terminal::IsTerminal(fileno(stderr)));
  services.entryNotWritten = [&](std::string_view name, std::error_code reason) {
    reasons.Add(list
                    // TRANSLATORS: --list: {0} is an entry's name as stored, {1} the reason it
                    // would not be written.
                    ? Tr("would refuse {0}: {1}")
                    // TRANSLATORS: A detail line: {0} is an entry's name as stored, {1} the reason
                    // it was not written.
                    : Tr("could not write {0}: {1}"),
                name, korvane::ui::ReasonText(reason));
  };
  korvane::cli::NamedLines replaced(terminal::IsTerminal(fileno(stderr)));
  services.entryReplaced = [&](std::string_view name) {
    replaced.Add(Tr("replaced {0}"), name, "");
  };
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
