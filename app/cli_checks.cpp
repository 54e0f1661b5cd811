// SPDX-License-Identifier: MIT
#include "cli_checks.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string_view>

#include "terminal.h"
#include "texts.h"

namespace korvane::cli {

std::optional<std::string> UnknownOption(const CLI::App& app, int argc, const char* const* argv) {
  const auto takesValue = [](const CLI::Option* option) {
    return option->get_items_expected_max() > 0;
  };
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const CLI::Option* option = app.get_option_no_throw(std::string(arg.substr(0, equals)));
      if (option == nullptr) return std::string(arg);
      if (equals == std::string_view::npos && takesValue(option)) ++k;  // its value
      continue;
    }
    // Short flags may come together ("-kv"); one that takes a value takes the
    // rest of the argument, or the next one.
    for (std::size_t c = 1; c < arg.size(); ++c) {
      const CLI::Option* option = app.get_option_no_throw(std::string{'-', arg[c]});
      if (option == nullptr) return std::string(arg);
      if (takesValue(option)) {
        if (c + 1 == arg.size()) ++k;
        break;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> UnscannableInput(const std::string& path) {
  // TRANSLATORS: Why the input cannot be read: korvane-cli reads parts of it twice, which a pipe or
  // standard input cannot give.
  const std::string reason = ui::Tr("The input must be a file or a block device");
  if (path == "-") return reason;
  struct stat st {};
  // Anything else that cannot be looked at is reported by the run itself.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return reason;
  return std::nullopt;
}

namespace {

// The parser's own layout, with the descriptions lined up by the columns a
// terminal shows rather than by bytes, which a translated name may have more of.
class ColumnFormatter final : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool positional) const override {
    const std::size_t width = get_column_width();
    std::string text = "  " + make_option_name(opt, positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    const std::size_t used = ui::Columns(text);
    if (!description.empty() && used >= width) {
      text += "\n" + std::string(width, ' ');
    } else {
      text.append(used < width ? width - used : 0, ' ');
    }
    for (const char c : description) {
      text += c;
      if (c == '\n') text.append(width, ' ');
    }
    return text + "\n";
  }
};

}  // namespace

void TranslateHelp(CLI::App& app) {
  app.formatter(std::make_shared<ColumnFormatter>());
  // TRANSLATORS: korvane-cli --help: the heading of the list of options.
  app.option_defaults()->group(ui::Tr("Options"));
  // TRANSLATORS: korvane-cli --help: the heading of the usage line ("Usage: korvane-cli [OPTIONS]
  // INPUT [OUTPUT_DIR]").
  app.get_formatter()->label("Usage", ui::Tr("Usage"));
  // TRANSLATORS: korvane-cli --help: the usage line's placeholder for the options, in capitals.
  app.get_formatter()->label("OPTIONS", ui::Tr("OPTIONS"));
  // TRANSLATORS: korvane-cli --help: the heading of the list of arguments.
  app.get_formatter()->label("Positionals", ui::Tr("Positionals"));
  // TRANSLATORS: korvane-cli --help: the kind of value an argument takes, in capitals.
  app.get_formatter()->label("TEXT", ui::Tr("TEXT"));
  // TRANSLATORS: korvane-cli --help: marks the argument that must be given, in capitals.
  app.get_formatter()->label("REQUIRED", ui::Tr("REQUIRED"));
  // TRANSLATORS: korvane-cli --help: before the option another option needs ("--json Needs:
  // --list").
  app.get_formatter()->label("Needs", ui::Tr("Needs"));
  // TRANSLATORS: korvane-cli --help: before the options another option cannot go with ("-k
  // Excludes: --list").
  app.get_formatter()->label("Excludes", ui::Tr("Excludes"));
  // TRANSLATORS: korvane-cli --help: what --help does.
  app.set_help_flag("-h,--help", ui::Tr("Print this help message and exit"));
}

std::string UsageErrorText(const CLI::ParseError& error) {
  const std::string_view said = error.what();
  const auto after = [&](std::string_view lead) -> std::optional<std::string> {
    if (said.substr(0, lead.size()) != lead) return std::nullopt;
    return std::string(said.substr(lead.size()));
  };
  if (said.size() > 12 && said.substr(said.size() - 12) == " is required" &&
      said.find(' ') == said.size() - 12) {
    // TRANSLATORS: A usage error: the argument {0} (INPUT) was not given.
    return ui::Fill(ui::Tr("{0} is required"), {said.substr(0, said.size() - 12)});
  }
  if (const auto one = after("The following argument was not expected: ")) {
    // TRANSLATORS: A usage error: {0} is the argument more than korvane-cli takes.
    return ui::Fill(ui::Tr("The following argument was not expected: {0}"), {*one});
  }
  if (const auto more = after("The following arguments were not expected: ")) {
    // TRANSLATORS: A usage error: {0} are the arguments more than korvane-cli takes, separated by
    // spaces.
    return ui::Fill(ui::Tr("The following arguments were not expected: {0}"), {*more});
  }
  if (const std::size_t at = said.find(" requires ");
      at != std::string_view::npos && said.find(' ') == at &&
      said.find(' ', at + 10) == std::string_view::npos) {
    // TRANSLATORS: A usage error: the option {0} is given without the option {1} it needs ("--json
    // requires --list").
    return ui::Fill(ui::Tr("{0} requires {1}"), {said.substr(0, at), said.substr(at + 10)});
  }
  if (const std::size_t at = said.find(" excludes ");
      at != std::string_view::npos && said.find(' ') == at &&
      said.find(' ', at + 10) == std::string_view::npos) {
    // TRANSLATORS: A usage error: the options {0} and {1} cannot be given together
    // ("--keep-existing excludes --list").
    return ui::Fill(ui::Tr("{0} excludes {1}"), {said.substr(0, at), said.substr(at + 10)});
  }
  return std::string(said);
}

bool PlainFileOrDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !terminal::IsTerminal(fd));
}

}  // namespace korvane::cli
