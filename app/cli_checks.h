// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace korvane::cli {

// The first argument that looks like an option and is not one of app's
// (before a "--"), so that it is named instead of a missing INPUT.
std::optional<std::string> UnknownOption(const CLI::App& app, int argc, const char* const* argv);

// Why path cannot be scanned, or nothing when it may be tried: the scan needs
// the input's size and reads parts of it again, which standard input ("-"),
// a pipe, a terminal or a socket cannot give.
std::optional<std::string> UnscannableInput(const std::string& path);

// The help's own words (its headings, the help flag) in the user's language.
void TranslateHelp(CLI::App& app);

// A usage error as the user reads it: the parser's errors that korvane-cli
// can meet in the user's language, any other in the parser's own words.
std::string UsageErrorText(const CLI::ParseError& error);

// Whether fd is a file or a device other than a terminal (such as
// /dev/null): nothing a person reads as it comes, as from a terminal, a
// pipe into a pager or a socket.
bool PlainFileOrDevice(int fd);

}  // namespace korvane::cli
