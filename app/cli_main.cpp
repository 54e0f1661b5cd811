// SPDX-License-Identifier: MIT
// korvane-cli: the command-line companion of the window. Same engine, same texts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "choice.h"
#include "cli_checks.h"
#include "console.h"
#include "list_json.h"
#include "named_lines.h"
#include "outcome_text.h"
#include "paths.h"
#include "run.h"
#include "run_control.h"
#include "stream_sink.h"
#include "terminal.h"
#include "terminal_progress.h"
#include "texts.h"
#include "version.h"

namespace {

using korvane::ui::Fill;
using korvane::ui::Tr;

constexpr int kIncomplete = 3;  // completed, but not every entry was written whole
constexpr int kFailed = 1;
constexpr int kInterrupted = 130;

struct Options {
  std::vector<std::string> inputs;
  std::string output = "out";
  bool list = false, json = false, toStdout = false;
  bool verbose = false, quiet = false;
  std::optional<korvane::EntryChoice> choice;
};

// The exit status of one input's run.
int StatusOf(const korvane::RunOutcome& outcome) {
  switch (outcome.kind) {
    case korvane::RunOutcome::Kind::Completed:
      return outcome.notWritten != 0 || outcome.cutShort != 0 ? kIncomplete : 0;
    case korvane::RunOutcome::Kind::Interrupted:
      return kInterrupted;
    case korvane::RunOutcome::Kind::Failed:
      return kFailed;
  }
  return kFailed;
}

// Several inputs end with the worst of their statuses: a stop, then a
// failure, then entries not written whole.
int Worse(int a, int b) {
  for (const int s : {kInterrupted, kFailed, kIncomplete}) {
    if (a == s || b == s) return s;
  }
  return 0;
}

// Runs one input into sink (null: a listing's own sink) and says what came of it.
class InputRun {
 public:
  InputRun(const Options& options, const korvane::StopRequest& stop, bool named)
      : options_(options), stop_(stop), named_(named) {}

  // The run's outcome; `files` is prepared before the first input that opens.
  korvane::RunOutcome Run(const std::string& input, korvane::FilesSink* files, bool& rootFailed);

 private:
  void Say(std::FILE* to, const std::string& line) const { korvane::app::Print(to, line + "\n"); }

  const Options& options_;
  const korvane::StopRequest& stop_;
  const bool named_;  // each result line starts with the input's name
};

korvane::RunOutcome InputRun::Run(const std::string& input, korvane::FilesSink* files,
                                  bool& rootFailed) {
  namespace terminal = korvane::cli::terminal;
  korvane::RunOutcome outcome;
  if (const auto why = korvane::cli::UnscannableInput(input)) {
    Say(stderr, Fill(Tr("Can't open file: {0}"), {input}) + "\n" + *why);
    outcome.kind = korvane::RunOutcome::Kind::Failed;
    return outcome;
  }
  const bool list = options_.list;
  korvane::cli::TerminalProgress progress(
      fileno(stderr), list,
      list ? korvane::cli::CountWords::Found : korvane::cli::CountWords::Written);
  // A bar beside payloads on stdout would meet them on one line, or in a pager.
  if (options_.quiet || (options_.toStdout && !korvane::cli::PlainFileOrDevice(fileno(stdout)))) {
    progress.Disable();
  }
  korvane::RunServices services;
  if (progress.enabled()) {
    services.setProgressRange = [&](std::int64_t m) { progress.Range(m); };
    services.setProgressPosition = [&](std::int64_t p) { progress.Position(p); };
  }
  services.stop = &stop_;
  if (options_.choice) {
    services.chosen = [&](std::string_view name) { return options_.choice->Chosen(name); };
  }
  const bool errOnTerminal = terminal::IsTerminal(fileno(stderr));
  const std::size_t cap =
      options_.verbose ? std::numeric_limits<std::size_t>::max() : korvane::ui::kNamedLines;
  korvane::cli::NamedLines reasons(errOnTerminal, cap);
  korvane::cli::NamedLines replaced(errOnTerminal, cap);
  // Each entry as it is decided: beside the payloads' stream, never in it.
  std::FILE* const entries = options_.toStdout ? stderr : stdout;
  const bool entriesOnTerminal = terminal::IsTerminal(fileno(entries));
  const bool perEntry = options_.verbose && !list;
  // The pattern with {0} the name as shown and {1} the reason.
  const auto sayEntry = [&](const std::string& pattern, std::string_view name,
                            std::string_view reason) {
    progress.BeforeOutput();
    Say(entries, Fill(pattern, {korvane::cli::ShownName(name, entriesOnTerminal), reason}));
  };
  services.entryNotWritten = [&](std::string_view name, std::error_code reason) {
    const std::string why = korvane::ui::ReasonText(reason);
    if (perEntry) {
      sayEntry(Tr("could not write {0}: {1}"), name, why);
    } else {
      reasons.Add(list
                      // TRANSLATORS: --list: {0} is an entry's name as stored, {1} the reason it
                      // would not be written.
                      ? Tr("would refuse {0}: {1}")
                      // TRANSLATORS: A detail line: {0} is an entry's name as stored, {1} the
                      // reason it was not written.
                      : Tr("could not write {0}: {1}"),
                  name, why);
    }
  };
  if (!options_.quiet) {
    services.entryReplaced = [&](std::string_view name) {
      replaced.Add(Tr("replaced {0}"), name, "");
    };
  }
  services.entryWritten = [&](std::string_view name) {
    progress.Counted();
    // TRANSLATORS: korvane-cli -v, one line per entry as it is decided: {0} is the entry's name,
    // whose file was written.
    if (perEntry) sayEntry(Tr("written {0}"), name, "");
  };
  services.entryLeft = [&](std::string_view name, korvane::Fate fate) {
    progress.Counted();
    if (!perEntry) return;
    sayEntry(fate == korvane::Fate::Kept
                 // TRANSLATORS: korvane-cli -v: {0} is the entry's name; a file of that name was
                 // already in the output folder and was left as it was (-k).
                 ? Tr("kept {0}")
                 // TRANSLATORS: korvane-cli -v: {0} is the entry's name; its file already held
                 // the entry's bytes and was left untouched (--only-changed).
                 : Tr("unchanged {0}"),
             name, "");
  };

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
    if (options_.json) jsonRows.emplace(stdout, [&] { progress.BeforeOutput(); });
    outcome = korvane::ExtractScripts(
        **file, jsonRows ? static_cast<korvane::EntrySink&>(*jsonRows) : rows, services);
  } else if (options_.toStdout) {
    korvane::cli::StreamSink payloads(stdout);
    outcome = korvane::ExtractScripts(**file, payloads, services);
  } else {
    if (const std::error_code why = korvane::ui::MakeOutputFolder(*files)) {
      progress.Finish();
      Say(stderr, korvane::ui::CannotWriteText(options_.output, why));
      rootFailed = true;
      outcome.kind = korvane::RunOutcome::Kind::Failed;
      return outcome;
    }
    outcome = korvane::ExtractScripts(**file, *files, services);
  }
  progress.Finish();

  reasons.Print(stderr);
  replaced.Print(stderr);
  const bool failed = outcome.kind == korvane::RunOutcome::Kind::Failed;
  if (options_.quiet && !failed) return outcome;
  const auto lines = korvane::ui::OutcomeLines(outcome, input, list);
  // A listing's rows and extracted payloads are the output; the summary goes beside the errors.
  std::FILE* to = failed || list || options_.toStdout ? stderr : stdout;
  // A failure names its input already.
  for (const auto& line : lines) {
    // TRANSLATORS: korvane-cli with several inputs: a result line ({1}, as "Found 3 script(s)")
    // preceded by the input it is about ({0}, a path).
    Say(to, named_ && !failed ? Fill(Tr("{0}: {1}"), {input, line}) : line);
  }
  // A listing writes nothing; without its folder nothing was written.
  if (const std::string written = list || options_.toStdout
                                      ? ""
                                      : korvane::ui::WrittenBeforeFailure(outcome, options_.output);
      !written.empty()) {
    Say(to, written);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  // TRANSLATORS: The first line of korvane-cli --help.
  CLI::App app{Tr("Extracts the scripts stored in a container file."), "korvane-cli"};
  korvane::cli::TranslateHelp(app);
  app.set_version_flag("-V,--version", std::string("korvane-cli ") + korvane::kVersion,
                       // TRANSLATORS: korvane-cli --help: what --version does.
                       Tr("Display program version information and exit"));
  // A path such as /data/demo.bin is an input on every system, never an option.
  app.allow_windows_style_options(false);
  Options options;
  std::string input;
  std::vector<std::string> more;  // OUTPUT_DIR, or with -C more inputs
  std::string outputOption;
  std::vector<std::string> includes, excludes;
  bool ignoreCase = false, keep = false, onlyChanged = false;
  app.add_flag("--list", options.list,
               // TRANSLATORS: korvane-cli --help: what --list does; "offset, size and name" are
               // the three columns it prints.
               Tr("Write nothing; print offset, size and name of each entry"));
  app.add_flag("--json", options.json,
               // TRANSLATORS: korvane-cli --help: what --json does.
               Tr("With --list: one JSON array of the entries, refused ones too"))
      ->needs("--list");
  // TRANSLATORS: korvane-cli --help: the kind of value --include and --exclude take, a name
  // pattern with wildcards, in capitals.
  const std::string glob = Tr("GLOB");
  app.add_option("--include", includes,
                 // TRANSLATORS: korvane-cli --help: what --include does; GLOB is the value's name
                 // as translated above, "* ? [...]" and "**" stay as they are.
                 Tr("Only entries whose names match GLOB (may be repeated; * ? [...] stay in a "
                    "folder, ** does not)"))
      ->type_name(glob)
      ->allow_extra_args(false);
  app.add_option("--exclude", excludes,
                 // TRANSLATORS: korvane-cli --help: what --exclude does; GLOB as above.
                 Tr("Not entries whose names match GLOB (may be repeated), even if included"))
      ->type_name(glob)
      ->allow_extra_args(false);
  // TRANSLATORS: korvane-cli --help: what --ignore-case does; "A-Z" are the letters it covers.
  app.add_flag("--ignore-case", ignoreCase, Tr("--include and --exclude match either case of A-Z"));
  auto* toStdout =
      app.add_flag("-O,--to-stdout", options.toStdout,
                   // TRANSLATORS: korvane-cli --help: what -O does; "payloads" are the scripts'
                   // bytes; stdout stays as it is.
                   Tr("Write the payloads one after another to stdout, nothing to disk"))
          ->excludes("--list");
  app.add_option("-C,--output", outputOption,
                 // TRANSLATORS: korvane-cli --help: what -C does: all the arguments after the
                 // options are then container files.
                 Tr("Folder to write the scripts into; every argument is then an input"))
      // TRANSLATORS: korvane-cli --help: the kind of value -C takes, a folder, in capitals.
      ->type_name(Tr("DIR"))
      ->excludes("--list")
      ->excludes(toStdout);
  auto* keepFlag =
      // TRANSLATORS: korvane-cli --help: what -k does.
      app.add_flag("-k,--keep-existing", keep, Tr("Never replace a file that is already there"))
          ->excludes("--list")
          ->excludes(toStdout);
  app.add_flag("--only-changed", onlyChanged,
               // TRANSLATORS: korvane-cli --help: what --only-changed does.
               Tr("Leave a file that already holds the entry's bytes untouched"))
      ->excludes("--list")
      ->excludes(toStdout)
      ->excludes(keepFlag);
  auto* verbose = app.add_flag("-v,--verbose", options.verbose,
                               // TRANSLATORS: korvane-cli --help: what -v does: a line for every
                               // entry, not only the first few of each kind.
                               Tr("Say what became of each entry as it is decided, without limit"));
  app.add_flag("-q,--quiet", options.quiet,
               // TRANSLATORS: korvane-cli --help: what -q does.
               Tr("Say nothing but errors; the exit status tells the rest"))
      ->excludes(verbose);
  // TRANSLATORS: korvane-cli --help: what the INPUT argument is.
  app.add_option("INPUT", input, Tr("Container file"))->required();
  app.add_option("OUTPUT_DIR", more,
                 // TRANSLATORS: korvane-cli --help: what the OUTPUT_DIR argument is; "out" is the
                 // folder's name and -C the option, kept as they are.
                 Tr("Folder to write the scripts into (default: out); with -C, more inputs"))
      ->expected(0, -1);
  app.footer(
      // TRANSLATORS: korvane-cli --help: the exit statuses, lines of at most 80 columns; "| head"
      // and the numbers stay as they are.
      Tr("Exit status: 0 every entry written whole, 3 completed but some entries not written\n"
         "(or, with --list, refused) or cut short by the end of the input, 1 failed (the\n"
         "input could not be read or the output folder not created or opened), 2 bad usage,\n"
         "130 interrupted; 141 (as a shell shows it) when the output is closed early, as by\n"
         "| head. With several inputs, the worst of theirs."));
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
  bool severalAllowed = false;
  try {
    app.parse(argc, argv);
    severalAllowed = app.count("--output") > 0;
    if (!severalAllowed && more.size() > 1) {
      throw CLI::ExtrasError(std::vector<std::string>(more.begin() + 1, more.end()));
    }
    if (options.list && !more.empty()) {
      // TRANSLATORS: A usage error; --list and OUTPUT_DIR stay as they are.
      throw CLI::ValidationError("OUTPUT_DIR", Tr("--list writes nothing and takes no OUTPUT_DIR"));
    }
    if (options.toStdout && !more.empty()) {
      throw CLI::ValidationError(
          // TRANSLATORS: A usage error; --to-stdout and OUTPUT_DIR stay as they are.
          "OUTPUT_DIR", Tr("--to-stdout writes nothing to disk and takes no OUTPUT_DIR"));
    }
    if (!severalAllowed && !more.empty() && more.front().empty()) {
      // TRANSLATORS: A usage error after "OUTPUT_DIR: " or "--output: ": the argument was given
      // empty.
      throw CLI::ValidationError("OUTPUT_DIR", Tr("must not be empty"));
    }
    if (severalAllowed && outputOption.empty()) {
      throw CLI::ValidationError("--output", Tr("must not be empty"));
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
  options.inputs.push_back(input);
  if (severalAllowed) {
    options.inputs.insert(options.inputs.end(), more.begin(), more.end());
    options.output = outputOption;
  } else if (!more.empty()) {
    options.output = more.front();
  }
  if (!includes.empty() || !excludes.empty())
    options.choice.emplace(includes, excludes, ignoreCase);
  if (options.toStdout) korvane::app::BinaryStdout();

  korvane::StopRequest stop;
  korvane::app::HandleSignals(stop);

  // One sink for every input: a later input's file of an earlier one's name replaces it.
  std::unique_ptr<korvane::FilesSink> files;
  if (!options.list && !options.toStdout) {
    const auto existing = keep          ? korvane::FilesSink::Existing::Keep
                          : onlyChanged ? korvane::FilesSink::Existing::KeepUnchanged
                                        : korvane::FilesSink::Existing::Replace;
    files = std::make_unique<korvane::FilesSink>(
        korvane::SystemOs(), korvane::TrimTrailingSeparators(options.output), existing);
  }
  const bool several = options.inputs.size() > 1;
  InputRun runner(options, stop, several);
  korvane::RunOutcome total;
  int status = 0;
  for (const std::string& in : options.inputs) {
    // Ctrl-C stops after the script being written and skips the inputs after it.
    if (stop.Requested()) {
      total.kind = korvane::RunOutcome::Kind::Interrupted;
      status = kInterrupted;
      break;
    }
    bool rootFailed = false;
    const korvane::RunOutcome outcome = runner.Run(in, files.get(), rootFailed);
    if (rootFailed) return kFailed;
    if (outcome.kind != korvane::RunOutcome::Kind::Failed) korvane::ui::AddToTotal(total, outcome);
    status = Worse(status, StatusOf(outcome));
    if (outcome.kind == korvane::RunOutcome::Kind::Interrupted) break;
  }
  if (several && !options.quiet) {
    std::FILE* to = options.toStdout ? stderr : stdout;
    for (const auto& line : korvane::ui::OutcomeLines(total, "", false)) {
      korvane::app::Print(to, line + "\n");
    }
  }
  return status;
}
