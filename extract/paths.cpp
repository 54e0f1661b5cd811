// SPDX-License-Identifier: MIT
#include "paths.h"

#include <algorithm>

namespace korvane {

std::string TrimTrailingSeparators(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && IsSeparator(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::vector<std::string> RootFolderRequests(std::string_view root) {
  std::vector<std::string> requests;
  for (std::size_t k = 0; k < root.size(); ++k) {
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

}  // namespace korvane
