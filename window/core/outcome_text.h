// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "run.h"

// The texts a run's outcome is told in, the same in both windows and in
// korvane-cli.
namespace korvane::ui {

// The outcome as the user reads it, one string per line. A listing wrote
// nothing, so its entries not written are ones that would be refused.
std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing = false);

// For a run that failed after writing scripts, how many it wrote and where
// ("N script(s) written to FOLDER before the failure", folder as given);
// empty for any other run.
std::string WrittenBeforeFailure(const RunOutcome& outcome, std::string_view folder);

// Adds the counts of one input's run that did not fail to those of several
// inputs run in turn; a stop in it makes the whole an interrupted one.
void AddToTotal(RunOutcome& total, const RunOutcome& one);

// Said before anything is scanned when the output folder cannot be made or
// opened: without it every entry would fail.
std::string CannotWriteText(std::string_view folder, std::error_code reason);

// A name as it is shown: with escaped set, every byte below 0x20 or from 0x7F
// up (which a terminal would act on, or show as some other character) as
// \xNN; otherwise the bytes as they are.
std::string ShownName(std::string_view name, bool escaped);

// The line after the first names of a list cut short: "and N more".
std::string MoreLine(std::int64_t more);

// The text of the box that says the settings could not be saved: the
// message of "Unable to write to PATH" and a full stop, as the platform's
// error box shows an error.
std::string SettingsErrorText(std::string_view path);
// The same from the message itself.
std::string WithFullStop(std::string_view message);

// How many entries a message names before it says "and N more".
inline constexpr std::size_t kNamedLines = 20;

// The entries a run tells of by name, gathered while it runs. Only the first
// kNamedLines of each kind are kept; the rest are counted.
class RunDetails {
 public:
  // Makes the run tell this of each entry not written, cut short or replaced.
  void Attach(RunServices& services);
  // Each entry not written with its reason, each cut short, each replaced:
  // at most kNamedLines lines, then "and N more".
  std::vector<std::string> Lines() const;

 private:
  struct Kind {
    std::vector<std::string> lines;
    std::int64_t count = 0;
    void Add(std::string line);
  };
  Kind notWritten_, cutShort_, replaced_;
};

// A message box's contents: its icon, its title, its lines and the detail
// that is shown on request.
struct OutcomeMessage {
  enum class Icon { Information, Warning, Error };
  Icon icon = Icon::Information;
  std::string title;
  std::vector<std::string> lines;
  std::vector<std::string> details;
  // The folder the run wrote to, absolute; empty when nothing was written.
  std::string folder;
  // The lines as one text, separated by a line feed alone.
  std::string Text() const;
  // The details as one text, the same way; empty when there are none.
  std::string DetailText() const;
};

// How many characters a line of a box shows: a longer one, such as a path of
// thousands, is cut in its middle, so that the box fits the screen.
inline constexpr std::size_t kShownLineLength = 120;

// text cut in its middle to at most length characters (UTF-8 code points),
// the cut shown as "…"; text itself when it is not longer.
std::string ElideMiddle(std::string_view text, std::size_t length = kShownLineLength);

// The message as a box of the screen shows it: each line longer than length
// cut in its middle, and then put whole at the top of the details. Where the
// details cannot scroll (detailsScroll false) their lines are cut too.
OutcomeMessage FittedToScreen(const OutcomeMessage& message, bool detailsScroll,
                              std::size_t length = kShownLineLength);

// The one message a run ends with. folder is the output root as the run
// used it, named by a "Written to" line when anything was written, and by
// the error when it could not be made.
OutcomeMessage MessageFor(const RunOutcome& outcome, std::string_view inputPath,
                          std::string_view folder, const RunDetails* details = nullptr);

// The one message that ends a run of several inputs, one outcome each (as
// RunControl::RunEach gives them): the lines sum them up, and the details
// give each input's own lines, each preceded by its file name, before the
// entries they name. A single input's message is MessageFor's.
OutcomeMessage MessageForEach(const std::vector<std::string>& inputPaths,
                              const std::vector<RunOutcome>& outcomes, std::string_view folder,
                              const RunDetails* details = nullptr);

}  // namespace korvane::ui
