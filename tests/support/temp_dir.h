// SPDX-License-Identifier: MIT
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

// A fresh folder, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    // An existing folder makes create_directory return false, so another number is drawn; other
    // errors throw.
    do {
      path_ = base / ("korvane-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));  // false: the name was taken
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's access to the folder, which would stop remove_all
    // from listing or emptying it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::byte> Text(std::string_view s) {
  // Copies the range between two pointers, so Text("old") gives three bytes, without a terminator.
  return {reinterpret_cast<const std::byte*>(s.data()),
          reinterpret_cast<const std::byte*>(s.data()) + s.size()};
}

inline void WriteFile(const std::string& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::byte> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!raw.empty()) std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// Every regular file under root, by path relative to it, with "/" between folders.
inline std::map<std::string, std::vector<std::byte>> ReadTree(const std::filesystem::path& root) {
  // Sorted by path, so two trees compare equal whatever order their folders are listed in.
  std::map<std::string, std::vector<std::byte>> tree;
  // The iterator would throw on a missing root; here that counts as an empty tree.
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      tree[std::filesystem::relative(e.path(), root).generic_string()] =
          ReadFile(e.path().string());
    }
  }
  return tree;
}

}  // namespace korvane::testing
