// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace korvane::ui {

// Raised when a settings value cannot be stored; what() is the user's text.
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A profile (INI) file read and written in place, key by key, with nothing
// cached. Section and key names match regardless of case; spaces around names
// and values are ignored; a value in double quotes loses them; lines starting
// with ";" are comments. Writing changes only the key's own line (or adds it
// at the end of its section, or the section at the end of the file) and
// replaces the file atomically.
class ProfileFile {
 public:
  explicit ProfileFile(std::string path) : path_(std::move(path)) {}

  // The key's value, whole whatever its length, or fallback when it is absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Throws SettingsWriteError("Unable to write to <path>") on failure.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::string path_;
};

// The settings file the window reads its starting values from, and the one
// it saves to.
struct SettingsPlace {
  std::string read;
  std::string write;
};

// Where the settings of the program at programPath are kept. Beside it, named
// after it with the extension ".ini", when this user may write there: the
// program's folder is writable, is not one of the system's program folders
// (under /usr, /bin, /sbin or /opt), and a file already standing there is
// writable. Otherwise the program never writes beside itself: it saves to
// $XDG_CONFIG_HOME/korvane/korvane.ini (default ~/.config), and until that
// file exists a file beside the program gives the starting values.
SettingsPlace SettingsLocation(const std::string& programPath);

// The rule behind SettingsLocation on every platform, given what was found:
// the file beside the program while this user may write it there, otherwise
// the user's own file, read from beside the program until the own one exists.
inline SettingsPlace ChooseSettingsPlace(const std::string& beside, const std::string& own,
                                         bool besideWritable, bool besideExists, bool ownExists) {
  if (besideWritable) return {beside, beside};
  return {!ownExists && besideExists ? beside : own, own};
}

}  // namespace korvane::ui
