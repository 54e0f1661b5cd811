// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a plain block-by-block reader names an entry's folders and file; the
// engine reaches them beneath the output folder's descriptor instead.
namespace korvane {

// Folders to request, in order, before an entry's file is created: root plus
// the name's prefix in front of every separator of the name.
std::vector<std::string> EntryFolderRequests(std::string_view root, std::string_view name);

// Where an entry is written: root, a separator, the name as stored.
std::string FormEntryPath(std::string_view root, std::string_view name);

}  // namespace korvane
