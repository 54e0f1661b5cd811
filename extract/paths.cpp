// SPDX-License-Identifier: MIT
#include "paths.h"

#include <algorithm>

namespace korvane {

// Works on names and roots as text alone, without asking the file system. Trimming stops at the
// length RootLength gives, and the paths handed on for creating folders and files pass through
// ToLocalPath. PathBeneathRoot keeps any ".." component, so the caller has to ask IsNameSafe about
// the name first.
std::size_t RootLength(std::string_view text) {
#ifdef _WIN32
  const auto run = [&](std::size_t from) {  // the end of the name starting at from
    while (from < text.size() && !IsSeparator(text[from])) ++from;
    return from;
  };
  if (text.size() >= 2 && text[1] == ':') {
    return text.size() >= 3 && IsSeparator(text[2]) ? 3 : 2;  // "C:\" or "C:"
  }
  if (text.size() >= 3 && IsSeparator(text[0]) && IsSeparator(text[1]) && !IsSeparator(text[2])) {
    const std::size_t server = run(2);
    // A server without a share, as in "\\server", falls through and keeps only its first
    // separator.
    if (server + 1 < text.size() && !IsSeparator(text[server + 1])) {
      const std::size_t share = run(server + 1);  // "\\server\share", with its separator
      return share < text.size() ? share + 1 : share;
    }
  }
  return !text.empty() && IsSeparator(text[0]) ? 1 : 0;  // the current drive's root
#else
  // Only separators trim to nothing, which the file routines take as "/".
  (void)text;
  return 0;
#endif
}

std::string TrimTrailingSeparators(std::string_view text) {
  const std::size_t root = RootLength(text);
  std::size_t n = text.size();
  while (n > root && IsSeparator(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::vector<std::string> RootFolderRequests(std::string_view root) {
  std::vector<std::string> requests;
  for (std::size_t k = 0; k < root.size(); ++k) {
    // "/a/b" yields "", "/a" and "/a/b": a leading separator gives an empty request, and doubled
    // ones repeat a folder.
    if (IsSeparator(root[k])) requests.push_back(ToLocalPath(root.substr(0, k)));
  }
  requests.push_back(ToLocalPath(root));
  return requests;
}

std::string PathBeneathRoot(std::string_view name) {
  std::size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  return ToLocalPath(name.substr(start));
}

bool IsNameSafe(std::string_view name) {
  std::size_t start = 0;
  // Runs one step past the end so that the last component is tested too: "a/.." fails, "a..b"
  // passes.
  for (std::size_t k = 0; k <= name.size(); ++k) {
    if (k == name.size() || IsSeparator(name[k])) {
      if (name.substr(start, k - start) == "..") return false;
      start = k + 1;
    }
  }
  return true;
}

std::string ToLocalPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string PlaceKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  std::size_t start = 0;
  for (std::size_t k = 0; k <= name.size(); ++k) {
    if (k < name.size() && !IsSeparator(name[k])) continue;
    std::string_view part = name.substr(start, k - start);
    start = k + 1;
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    // Trimming empties "." and ".." as well, so "a/./B. " becomes "a/b".
    if (part.empty()) continue;
    if (!key.empty()) key += '/';
    bool inOther = false;
    for (const char c : part) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        // One mark stands for the whole run, so spellings of different byte lengths still meet;
        // unrelated names may share a key, too.
        if (!inOther) key += '\x80';
        inOther = true;
        continue;
      }
      inOther = false;
      key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return key;
}

}  // namespace korvane
