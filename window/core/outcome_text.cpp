// SPDX-License-Identifier: MIT
#include "outcome_text.h"

#include "output_folder.h"
#include "texts.h"

namespace korvane::ui {

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

std::string MoreLine(std::int64_t more) {
  // TRANSLATORS: Ends a list of names cut at 20: {0} more were not shown.
  return Fill(TrN("and {0} more", "and {0} more", more), {std::to_string(more)});
}

std::string SettingsErrorText(std::string_view path) {
  // TRANSLATORS: The settings could not be saved when the window closed; {0} is the settings file's
  // path.
  return WithFullStop(Fill(Tr("Unable to write to {0}"), {path}));
}

std::string WithFullStop(std::string_view message) {
  // TRANSLATORS: An error message {0} ended by a full stop, as an error box shows it; the
  // language's own full stop.
  return Fill(Tr("{0}."), {message});
}

std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing) {
  std::vector<std::string> lines;
  if (outcome.kind == RunOutcome::Kind::Failed) {
    // TRANSLATORS: The run could not read its input; {0} is the input file's path as typed.
    lines.push_back(Fill(Tr("Can't open file: {0}"), {inputPath}));
    if (outcome.reason) lines.push_back(ReasonText(outcome.reason));
    return lines;
  }
  // TRANSLATORS: The first line of the message when the user pressed Stop.
  if (outcome.kind == RunOutcome::Kind::Interrupted) lines.push_back(Tr("Interrupted by User"));
  const auto count = [](std::int64_t n) { return std::to_string(n); };
  // TRANSLATORS: {0} is the number of scripts found in the input (and written, unless listed).
  lines.push_back(Fill(TrN("Found {0} script(s)", "Found {0} script(s)", outcome.count),
                       {count(outcome.count)}));
  if (outcome.notWritten != 0) {
    lines.push_back(Fill(listing
                             // TRANSLATORS: Listing only: {0} entries would not be written (a ".."
                             // name, a negative size, a name the system refuses).
                             ? TrN("{0} script(s) would be refused",
                                   "{0} script(s) would be refused", outcome.notWritten)
                             // TRANSLATORS: {0} entries found whose files could not be written.
                             : TrN("{0} script(s) could not be written",
                                   "{0} script(s) could not be written", outcome.notWritten),
                         {count(outcome.notWritten)}));
  }
  if (outcome.cutShort != 0) {
    // TRANSLATORS: {0} entries whose stored size reaches past the end of the input file; they were
    // written as far as the input goes.
    lines.push_back(Fill(TrN("{0} script(s) cut short by the end of the input",
                             "{0} script(s) cut short by the end of the input", outcome.cutShort),
                         {count(outcome.cutShort)}));
  }
  if (outcome.replaced != 0) {
    lines.push_back(Fill(
        // TRANSLATORS: {0} entries that had the same name as an earlier entry of this run; the
        // later one's file stays.
        TrN("{0} script(s) replaced one written earlier in this run",
            "{0} script(s) replaced one written earlier in this run", outcome.replaced),
        {count(outcome.replaced)}));
  }
  if (outcome.kept != 0) {
    lines.push_back(Fill(
        // TRANSLATORS: {0} entries not written because a file of that name was already in the
        // output folder and was kept.
        TrN("{0} script(s) kept, already there", "{0} script(s) kept, already there", outcome.kept),
        {count(outcome.kept)}));
  }
  if (outcome.unchanged != 0) {
    lines.push_back(Fill(
        // TRANSLATORS: {0} entries whose file in the output folder already held the same bytes.
        TrN("{0} script(s) unchanged", "{0} script(s) unchanged", outcome.unchanged),
        {count(outcome.unchanged)}));
  }
  if (outcome.notChosen != 0) {
    lines.push_back(Fill(
        // TRANSLATORS: {0} entries passed over because the user chose only some names.
        TrN("{0} script(s) not chosen", "{0} script(s) not chosen", outcome.notChosen),
        {count(outcome.notChosen)}));
  }
  return lines;
}

void AddToTotal(RunOutcome& total, const RunOutcome& one) {
  if (one.kind == RunOutcome::Kind::Interrupted) total.kind = one.kind;
  total.count += one.count;
  total.notWritten += one.notWritten;
  total.cutShort += one.cutShort;
  total.replaced += one.replaced;
  total.kept += one.kept;
  total.unchanged += one.unchanged;
  total.notChosen += one.notChosen;
}

std::string WrittenBeforeFailure(const RunOutcome& outcome, std::string_view folder) {
  if (outcome.kind != RunOutcome::Kind::Failed || outcome.count == 0) return {};
  // TRANSLATORS: A run that failed part way wrote {0} scripts into the folder {1} before it failed.
  return Fill(TrN("{0} script(s) written to {1} before the failure",
                  "{0} script(s) written to {1} before the failure", outcome.count),
              {std::to_string(outcome.count), folder});
}

std::string CannotWriteText(std::string_view folder, std::error_code reason) {
  // TRANSLATORS: The output folder {0} could not be made or opened; {1} is the system's reason.
  return Fill(Tr("Cannot write to {0}: {1}"), {folder, ReasonText(reason)});
}

std::string ShownName(std::string_view name, bool escaped) {
  if (!escaped) return std::string(name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 0xF];
    }
  }
  return shown;
}

void RunDetails::Kind::Add(std::string line) {
  if (lines.size() < kNamedLines) lines.push_back(std::move(line));
  ++count;
}

void RunDetails::Attach(RunServices& services) {
  services.entryNotWritten = [this](std::string_view name, std::error_code reason) {
    notWritten_.Add(Fill(
        // TRANSLATORS: A detail line: {0} is an entry's name as stored, {1} the reason it was not
        // written.
        Tr("could not write {0}: {1}"), {ShownName(name, true), ReasonText(reason)}));
  };
  services.entryCutShort = [this](std::string_view name) {
    // TRANSLATORS: A detail line: the entry {0} was written only as far as the input goes.
    cutShort_.Add(Fill(Tr("cut short {0}"), {ShownName(name, true)}));
  };
  services.entryReplaced = [this](std::string_view name) {
    // TRANSLATORS: A detail line: the entry {0} replaced the file of an earlier entry of the same
    // name.
    replaced_.Add(Fill(Tr("replaced {0}"), {ShownName(name, true)}));
  };
}

std::vector<std::string> RunDetails::Lines() const {
  std::vector<std::string> lines;
  std::int64_t more = 0;
  auto add = [&](std::string line) {
    if (lines.size() < kNamedLines) {
      lines.push_back(std::move(line));
    } else {
      ++more;
    }
  };
  for (const Kind* kind : {&notWritten_, &cutShort_, &replaced_}) {
    for (const auto& line : kind->lines) add(line);
    more += kind->count - static_cast<std::int64_t>(kind->lines.size());
  }
  if (more > 0) lines.push_back(MoreLine(more));
  return lines;
}

OutcomeMessage MessageFor(const RunOutcome& outcome, std::string_view inputPath,
                          std::string_view folder, const RunDetails* details) {
  OutcomeMessage m;
  // TRANSLATORS: The title of the message after a run that wrote every script it found.
  m.title = Tr("Done");
  if (outcome.kind == RunOutcome::Kind::Failed) {
    m.icon = OutcomeMessage::Icon::Error;
    // TRANSLATORS: The title of the message after a run that could not read its input.
    m.title = Tr("Error");
  } else if (outcome.kind == RunOutcome::Kind::Interrupted || outcome.notWritten != 0 ||
             outcome.cutShort != 0) {
    m.icon = OutcomeMessage::Icon::Warning;
    // TRANSLATORS: The title of the message after a run that was stopped or left scripts unwritten.
    m.title = Tr("Warning");
  }
  if (outcome.kind == RunOutcome::Kind::Failed && outcome.outputError) {
    m.lines = {CannotWriteText(ShownFolder(folder), outcome.outputError)};
    return m;
  }
  m.lines = OutcomeLines(outcome, inputPath);
  if (outcome.kind == RunOutcome::Kind::Failed && outcome.count > 0) {
    // What it wrote before it failed stays, and is said.
    m.details.push_back(WrittenBeforeFailure(outcome, ShownFolder(folder)));
    if (details != nullptr) {
      for (auto& line : details->Lines()) m.details.push_back(std::move(line));
    }
  } else if (outcome.kind != RunOutcome::Kind::Failed) {
    if (outcome.count > 0) {
      m.folder = ShownFolder(folder);
      // TRANSLATORS: The last line of the message: {0} is the folder the scripts were written to.
      m.lines.push_back(Fill(Tr("Written to {0}"), {m.folder}));
    }
    if (details != nullptr) m.details = details->Lines();
  }
  return m;
}

OutcomeMessage MessageForEach(const std::vector<std::string>& inputPaths,
                              const std::vector<RunOutcome>& outcomes, std::string_view folder,
                              const RunDetails* details) {
  if (outcomes.size() == 1 && inputPaths.size() == 1) {
    return MessageFor(outcomes.front(), inputPaths.front(), folder, details);
  }
  RunOutcome total;
  bool anyFailed = false, allFailed = !outcomes.empty();
  for (const RunOutcome& one : outcomes) {
    // Without its folder nothing could be written: said as for one input.
    if (one.outputError) return MessageFor(one, {}, folder, details);
    if (one.kind == RunOutcome::Kind::Failed) {
      anyFailed = true;
      continue;
    }
    allFailed = false;
    AddToTotal(total, one);
  }
  OutcomeMessage m = MessageFor(total, {}, folder);
  if (allFailed) {
    m.icon = OutcomeMessage::Icon::Error;
    m.title = Tr("Error");
  } else if (anyFailed && m.icon == OutcomeMessage::Icon::Information) {
    m.icon = OutcomeMessage::Icon::Warning;
    m.title = Tr("Warning");
  }
  for (std::size_t k = 0; k < outcomes.size() && k < inputPaths.size(); ++k) {
    const std::string& path = inputPaths[k];
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool failed = outcomes[k].kind == RunOutcome::Kind::Failed;
    for (const std::string& line : OutcomeLines(outcomes[k], path)) {
      // A failure names its input already.
      // TRANSLATORS: A detail line of a drop of several files: a result line ({1}, as "Found 3
      // script(s)") preceded by the name of the file it is about ({0}).
      m.details.push_back(failed ? line : Fill(Tr("{0}: {1}"), {name, line}));
    }
  }
  if (details != nullptr) {
    for (std::string& line : details->Lines()) m.details.push_back(std::move(line));
  }
  return m;
}

std::string ElideMiddle(std::string_view text, std::size_t length) {
  // Where each character starts: every byte but a UTF-8 continuation byte.
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) starts.push_back(k);
  }
  if (starts.size() <= length || length < 3) return std::string(text);
  const std::size_t kept = length - 1;  // room for the mark
  const std::size_t head = (kept + 1) / 2, tail = kept - head;
  return std::string(text.substr(0, starts[head])) + "\u2026" +
         std::string(text.substr(starts[starts.size() - tail]));
}

OutcomeMessage FittedToScreen(const OutcomeMessage& message, bool detailsScroll,
                              std::size_t length) {
  OutcomeMessage shown = message;
  std::vector<std::string> whole;
  for (std::string& line : shown.lines) {
    std::string cut = ElideMiddle(line, length);
    if (cut == line) continue;
    whole.push_back(line);
    line = std::move(cut);
  }
  shown.details.insert(shown.details.begin(), whole.begin(), whole.end());
  if (!detailsScroll) {
    for (std::string& line : shown.details) line = ElideMiddle(line, length);
  }
  return shown;
}

std::string OutcomeMessage::Text() const {
  return Joined(lines);
}

std::string OutcomeMessage::DetailText() const {
  return Joined(details);
}

}  // namespace korvane::ui
