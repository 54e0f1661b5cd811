// SPDX-License-Identifier: MIT
#include "output_folder.h"

#include <filesystem>
#include <system_error>

#include "paths.h"

namespace korvane::ui {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsInputSeparator(char c) {
  return IsSeparator(c);
}
bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':';
}
std::string Local(std::string_view path) {
  return std::string(path);
}
#else
constexpr char kSeparator = '/';
// The input path is opened as typed, and here "\\" is part of a name.
bool IsInputSeparator(char c) {
  return c == '/';
}
bool HasDrive(std::string_view) {
  return false;
}
std::string Local(std::string_view path) {
  return ToLocalPath(path);
}
#endif

}  // namespace

std::string ResolveOutputRoot(std::string_view root, std::string_view inputPath) {
  if (root.empty()) return std::string(root);
  std::string joined;
  if (IsSeparator(root.front()) || HasDrive(root)) {
#ifndef _WIN32
    return std::string(root);
#endif
  } else {
    std::size_t end = inputPath.size();
    while (end > 0 && !IsInputSeparator(inputPath[end - 1])) --end;
    joined = inputPath.substr(0, end);
    // "C:x.bin" names its folder by the drive alone.
    if (end == 0 && HasDrive(inputPath)) joined = inputPath.substr(0, 2);
  }
  joined += root;
  joined = Local(joined);
  std::error_code error;
#ifdef _WIN32
  // The text is UTF-8; a narrow path there would be read in another code page.
  // Made absolute as the system makes it, ".." taken off with the name before
  // it, so that the folder is told as it is made.
  // The system resolves ".." by the name alone, as lexically_normal does.
  std::filesystem::path absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(joined.begin(), joined.end())), error);
  if (error) return joined;
  // Told with the separator Windows users know.
  const std::u8string text = absolute.lexically_normal().make_preferred().u8string();
  return std::string(text.begin(), text.end());
#else
  const std::filesystem::path absolute = std::filesystem::absolute(joined, error);
  // Without a current folder the platform resolves it as it can.
  if (error) return joined;
  return absolute.string();
#endif
}

PickerStart OutputPickerStart(std::string_view outputField, std::string_view inputPath) {
  const std::string root = TrimTrailingSeparators(outputField);
  if (root.empty()) return {};
  const std::string target = ResolveOutputRoot(root, inputPath);
#ifdef _WIN32
  std::filesystem::path folder(std::u8string(target.begin(), target.end()));
  const auto text = [](const std::filesystem::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  };
#else
  std::filesystem::path folder(target);
  const auto text = [](const std::filesystem::path& p) { return p.string(); };
#endif
  std::filesystem::path next;
  std::error_code error;
  while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path()) {
    next = folder.filename();
    folder = folder.parent_path();
  }
  if (!std::filesystem::is_directory(folder, error)) return {};
  return {text(folder), text(next)};
}

std::string ShownFolder(std::string_view root) {
  if (root.empty()) return std::string(1, kSeparator);
  return Local(root);
}

}  // namespace korvane::ui
