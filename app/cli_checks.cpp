// SPDX-License-Identifier: MIT
#include "cli_checks.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <string_view>

namespace korvane::cli {

std::optional<std::string> UnknownOption(const CLI::App& app, int argc, const char* const* argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string name(arg.substr(0, arg.find('=')));
    if (app.get_option_no_throw(name) == nullptr) return std::string(arg);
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

}  // namespace korvane::cli
