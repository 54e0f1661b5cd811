// SPDX-License-Identifier: MIT
#include "profile_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "program_names.h"

namespace korvane::ui {

namespace {

// Reads and writes single values in an INI-style settings file, and works out where that file
// lies. Reading and writing both load the whole file as lines and classify each through the same
// parser, so they agree on which section and key count: the first match, ignoring case. A write
// changes or adds one entry, keeps the other lines as they were, comments included, and swaps the
// file in through a temporary one. The location is chosen from two candidates, beside the program
// or in the user's configuration folder, after probing which exist and can be written.
std::string_view Trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One line as the profile format sees it.
struct Parsed {
  enum Kind { Other, Section, Key } kind = Other;
  // Views into the line given to Parse, so that line must outlive them.
  std::string_view name, value;
};

Parsed Parse(std::string_view line) {
  const std::string_view t = Trim(line);
  Parsed p;
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    const auto close = t.find(']');
    if (close == std::string_view::npos) return p;
    p.kind = Parsed::Section;
    // For "[ab]" the bracket closes at 3, so two characters are taken from 1. Text after the
    // bracket is ignored.
    p.name = Trim(t.substr(1, close - 1));
    return p;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Parsed::Key;
  p.name = Trim(t.substr(0, eq));
  // Only the first '=' splits: "a=b=c" is key "a" with value "b=c".
  p.value = Trim(t.substr(eq + 1));
  return p;
}

// Null when the file cannot be opened, an empty list when it has no lines. Binary mode and getline
// leave a CRLF file's '\r' on each line; Trim drops it for parsing, and WriteString puts it back
// untouched.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
  const auto lines = ReadLines(path_);
  if (!lines) return fallback;
  bool inSection = false;
  for (const auto& line : *lines) {
    const Parsed p = Parse(line);
    if (p.kind == Parsed::Section) {
      if (inSection) break;  // only the first section of the name counts, as when writing
      inSection = SameName(p.name, section);
    } else if (p.kind == Parsed::Key && inSection && SameName(p.name, key)) {
      std::string_view v = p.value;
      // One surrounding pair of quotes is dropped; the size check keeps a lone quote as it is.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return fallback;
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  std::vector<std::string> lines = ReadLines(path_).value_or(std::vector<std::string>{});
  // The first line decides the line ending of what is added.
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  const std::string entry = key + "=" + value + (crlf ? "\r" : "");

  std::optional<std::size_t> sectionAt, lastInSection, keyAt;
  bool inSection = false;
  for (std::size_t k = 0; k < lines.size() && !keyAt; ++k) {
    const Parsed p = Parse(lines[k]);
    if (p.kind == Parsed::Section) {
      if (inSection) break;  // the first matching section is the one used
      inSection = SameName(p.name, section);
      if (inSection) sectionAt = lastInSection = k;
    } else if (inSection) {
      if (p.kind == Parsed::Key && SameName(p.name, key)) keyAt = k;
      // Blank lines don't move the insertion point: with "[A]", "x=1", "", "[B]" it stays at 1, so
      // a new key of A goes in at 2, above the blank line.
      if (!Trim(lines[k]).empty()) lastInSection = k;
    }
  }
  if (keyAt) {
    lines[*keyAt] = entry;
  } else if (sectionAt) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastInSection + 1), entry);
  } else {
    lines.push_back("[" + section + "]" + (crlf ? "\r" : ""));
    lines.push_back(entry);
  }

  const std::string error = "Unable to write to " + path_;
  const std::filesystem::path target(path_);
  // A failure here is not reported by itself: opening the temporary file then fails and throws.
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  // In the target's own folder, so that the rename stays within one file system; the process id
  // keeps two running programs off each other's file.
  const std::string temp = path_ + ".tmp-" + std::to_string(::getpid());
  {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw SettingsWriteError(error);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    bool ok = true;
    // write may take only part of the text, so the loop goes on from what is done.
    for (std::size_t done = 0; ok && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // The call comes before "&& ok" so that it runs even after a failed write; likewise close,
    // which must release the descriptor.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The rename is tried only once everything is written, so a failure before it leaves the old
    // settings intact.
    if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) {
      ::unlink(temp.c_str());
      throw SettingsWriteError(error);
    }
  }
}

namespace {

// Folders the system's packages own. Programs there are shared by every user
// and updated by the package manager, so nothing is written beside them, not
// even by root, who may.
bool IsSystemProgramFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Links are resolved first, so a folder linked into /usr counts as being there.
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
  if (ec) real = std::filesystem::absolute(folder, ec).lexically_normal();
  auto part = real.begin();
  // Whole components are compared after the root: "/usr/local/bin" matches by "usr", "/usrdata"
  // does not, and "/" alone is no match.
  if (part == real.end() || *part != "/" || ++part == real.end()) return false;
  return *part == "usr" || *part == "bin" || *part == "sbin" || *part == "opt";
}

std::string UserConfigFolder() {
  // A relative XDG_CONFIG_HOME is passed over, as the XDG specification asks.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config";
  }
  if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr) {
    return std::string(user->pw_dir) + "/.config";
  }
  return ".config";
}

}  // namespace

SettingsPlace SettingsLocation(const std::string& programPath) {
  const std::filesystem::path program(programPath);
  // A bare program name has no parent, and access fails on an empty path, hence ".".
  const std::filesystem::path folder =
      program.parent_path().empty() ? std::filesystem::path(".") : program.parent_path();
  const std::string beside = SettingsBesideProgram(programPath);

  std::error_code ec;
  const bool besideExists = std::filesystem::exists(beside, ec);
  // The folder itself must be writable even when the file exists, because WriteString creates its
  // temporary file there.
  const bool besideWritable = !IsSystemProgramFolder(folder) &&
                              ::access(folder.c_str(), W_OK) == 0 &&
                              (!besideExists || ::access(beside.c_str(), W_OK) == 0);
  const std::string own = UserConfigFolder() + "/korvane/korvane.ini";
  return ChooseSettingsPlace(beside, own, besideWritable, besideExists,
                             std::filesystem::exists(own, ec));
}

}  // namespace korvane::ui
