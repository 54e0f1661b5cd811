// SPDX-License-Identifier: MIT
#include "outcome_text.h"

#include "output_folder.h"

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

std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing) {
  std::vector<std::string> lines;
  if (outcome.kind == RunOutcome::Kind::Failed) {
    lines.push_back("Can't open file: " + std::string(inputPath));
    if (outcome.reason) lines.push_back(outcome.reason.message());
    return lines;
  }
  if (outcome.kind == RunOutcome::Kind::Interrupted) lines.emplace_back("Interrupted by User");
  lines.push_back("Found " + std::to_string(outcome.count) + " script(s)");
  if (outcome.notWritten != 0) {
    lines.push_back(std::to_string(outcome.notWritten) +
                    (listing ? " script(s) would be refused" : " script(s) could not be written"));
  }
  if (outcome.cutShort != 0) {
    lines.push_back(std::to_string(outcome.cutShort) +
                    " script(s) cut short by the end of the input");
  }
  if (outcome.replaced != 0) {
    lines.push_back(std::to_string(outcome.replaced) +
                    " script(s) replaced one written earlier in this run");
  }
  if (outcome.kept != 0) {
    lines.push_back(std::to_string(outcome.kept) + " script(s) kept, already there");
  }
  if (outcome.unchanged != 0) {
    lines.push_back(std::to_string(outcome.unchanged) + " script(s) unchanged");
  }
  if (outcome.notChosen != 0) {
    lines.push_back(std::to_string(outcome.notChosen) + " script(s) not chosen");
  }
  return lines;
}

std::string WrittenBeforeFailure(const RunOutcome& outcome, std::string_view folder) {
  if (outcome.kind != RunOutcome::Kind::Failed || outcome.count == 0) return {};
  return std::to_string(outcome.count) + " script(s) written to " + std::string(folder) +
         " before the failure";
}

std::string CannotWriteText(std::string_view folder, std::error_code reason) {
  return "Cannot write to " + std::string(folder) + ": " + reason.message();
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
    notWritten_.Add("could not write " + ShownName(name, true) + ": " + reason.message());
  };
  services.entryCutShort = [this](std::string_view name) {
    cutShort_.Add("cut short " + ShownName(name, true));
  };
  services.entryReplaced = [this](std::string_view name) {
    replaced_.Add("replaced " + ShownName(name, true));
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
  if (more > 0) lines.push_back("and " + std::to_string(more) + " more");
  return lines;
}

OutcomeMessage MessageFor(const RunOutcome& outcome, std::string_view inputPath,
                          std::string_view folder, const RunDetails* details) {
  OutcomeMessage m;
  m.title = "Done";
  if (outcome.kind == RunOutcome::Kind::Failed) {
    m.icon = OutcomeMessage::Icon::Error;
    m.title = "Error";
  } else if (outcome.kind == RunOutcome::Kind::Interrupted || outcome.notWritten != 0 ||
             outcome.cutShort != 0) {
    m.icon = OutcomeMessage::Icon::Warning;
    m.title = "Warning";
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
      m.lines.push_back("Written to " + m.folder);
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
    if (one.kind == RunOutcome::Kind::Interrupted) total.kind = one.kind;
    total.count += one.count;
    total.notWritten += one.notWritten;
    total.cutShort += one.cutShort;
    total.replaced += one.replaced;
    total.kept += one.kept;
    total.unchanged += one.unchanged;
    total.notChosen += one.notChosen;
  }
  OutcomeMessage m = MessageFor(total, {}, folder);
  if (allFailed) {
    m.icon = OutcomeMessage::Icon::Error;
    m.title = "Error";
  } else if (anyFailed && m.icon == OutcomeMessage::Icon::Information) {
    m.icon = OutcomeMessage::Icon::Warning;
    m.title = "Warning";
  }
  for (std::size_t k = 0; k < outcomes.size() && k < inputPaths.size(); ++k) {
    const std::string& path = inputPaths[k];
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool failed = outcomes[k].kind == RunOutcome::Kind::Failed;
    for (const std::string& line : OutcomeLines(outcomes[k], path)) {
      // A failure names its input already.
      m.details.push_back(failed ? line : name + ": " + line);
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
