// SPDX-License-Identifier: MIT
#include "cli_checks.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <string_view>

#include "terminal.h"

namespace korvane::cli {

std::optional<std::string> UnknownOption(const CLI::App& app, int argc, const char* const* argv) {
  const auto takesValue = [](const CLI::Option* option) { return option->get_items_expected_max() > 0; };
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
  const std::string reason = "The input must be a file or a block device";
  if (path == "-") return reason;
  struct stat st {};
  // Anything else that cannot be looked at is reported by the run itself.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return reason;
  return std::nullopt;
}

bool PlainFileOrDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !terminal::IsTerminal(fd));
}

}  // namespace korvane::cli
