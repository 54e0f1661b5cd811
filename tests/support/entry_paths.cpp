// SPDX-License-Identifier: MIT
#include "entry_paths.h"

#include "paths.h"

namespace korvane {

std::vector<std::string> EntryFolderRequests(std::string_view root, std::string_view name) {
  std::vector<std::string> requests;
  for (std::size_t k = 0; k < name.size(); ++k) {
    // The separator itself is left out of the prefix. With separators at 4 and 7, the requests
    // cover the first 4 and then the first 7 characters, so a parent precedes its child.
    if (IsSeparator(name[k])) requests.push_back(FormEntryPath(root, name.substr(0, k)));
  }
  return requests;
}

std::string FormEntryPath(std::string_view root, std::string_view name) {
  std::string path = ToLocalPath(root);
  path += '/';
  path += ToLocalPath(name);
  return path;
}

}  // namespace korvane
