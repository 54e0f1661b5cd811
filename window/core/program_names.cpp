// SPDX-License-Identifier: MIT
#include "program_names.h"

#include <cctype>
#include <string>

namespace korvane::ui {

namespace {

// Splits a program path after its last slash or backslash and turns the file name into a settings
// path or a title; without a separator the whole path is the name.
std::size_t NameStart(const std::string& path) {
  const auto folderEnd = path.find_last_of("/\\");
  return folderEnd == std::string::npos ? 0 : folderEnd + 1;
}

}  // namespace

std::string SettingsBesideProgram(const std::string& programPath) {
  const std::size_t start = NameStart(programPath);
  std::string name = programPath.substr(start);
  const auto dot = name.rfind('.');
  // A dot in first place belongs to the name: "/a/.tool" gives "/a/.tool.ini", while "/a/b.1.exe"
  // gives "/a/b.1.ini".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return programPath.substr(0, start) + name + ".ini";
}

std::string ApplicationTitle(const std::string& programPath) {
  std::string name = programPath.substr(NameStart(programPath));
  name = name.substr(0, name.find('.'));
  for (std::size_t k = 1; k < name.size(); ++k) {
    name[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[k])));
  }
  return name;
}

}  // namespace korvane::ui
