// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace korvane {

// A value or the system's reason for not having one.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !error_; }
  const std::error_code& error() const { return error_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  const T& value() const& { return value_; }
  T* operator->() { return &value_; }
  T& operator*() { return value_; }
  const T* operator->() const { return &value_; }
  const T& operator*() const { return value_; }

 private:
  T value_{};
  std::error_code error_;
};

inline std::error_code LastError() {
  return {errno, std::system_category()};
}

// Entries the engine itself declines to write, whatever the file system would say.
enum class Refusal {
  NegativeSize = 1,
  NameLeavesOutputFolder,  // a ".." component
  LinkLeavesOutputFolder,  // a link on the way points out of the output folder
  FolderMovedOut,          // its folder was moved out of the output folder meanwhile
  NameTakenMeanwhile,      // what had its name was swapped for something else meanwhile
  ChangedMeanwhile,        // the file it matched changed before its bytes were taken
};

// The refusals as error codes. The programs word them for the user (the
// engine holds no user text); message() names the kind for a developer.
inline const std::error_category& RefusalCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "korvane"; }
    std::string message(int value) const override {
      switch (static_cast<Refusal>(value)) {
        case Refusal::NegativeSize:
          return "NegativeSize";
        case Refusal::NameLeavesOutputFolder:
          return "NameLeavesOutputFolder";
        case Refusal::LinkLeavesOutputFolder:
          return "LinkLeavesOutputFolder";
        case Refusal::FolderMovedOut:
          return "FolderMovedOut";
        case Refusal::NameTakenMeanwhile:
          return "NameTakenMeanwhile";
        case Refusal::ChangedMeanwhile:
          return "ChangedMeanwhile";
      }
      return "Refusal " + std::to_string(value);
    }
  };
  static const Category category;
  return category;
}

// Why Windows would not store a name as given (NameRefusal there): the kind,
// and below it in the code the device's index in kWindowsDevices or the byte
// the name may not hold. Worded by the programs, as refusals are.
enum class WindowsName { Device = 1, Character, Control, TrailingDot, TrailingSpace };

// The devices every folder holds on Windows, whatever follows their name.
inline constexpr const char* kWindowsDevices[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2",
    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",    "COM9", "LPT1",
    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8", "LPT9"};

inline const std::error_category& WindowsNameCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "windows name"; }
    std::string message(int code) const override {
      return "WindowsName " + std::to_string(code >> 8) + ":" + std::to_string(code & 0xFF);
    }
  };
  static const Category category;
  return category;
}

inline std::error_code WindowsNameError(WindowsName kind, int detail = 0) {
  return {static_cast<int>(kind) << 8 | (detail & 0xFF), WindowsNameCategory()};
}

inline std::error_code make_error_code(Refusal r) {
  return {static_cast<int>(r), RefusalCategory()};
}

// The system's reason a file system gave for refusing a name only when the
// file was put in place under it (the rename of a named temporary): it reads
// as the system's reason, and compares equal to it, but says that the entry
// failed as a creation under that name would have.
inline const std::error_category& RefusedNameCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "korvane.name"; }
    std::string message(int value) const override { return std::system_category().message(value); }
    std::error_condition default_error_condition(int value) const noexcept override {
      return std::system_category().default_error_condition(value);
    }
  };
  static const Category category;
  return category;
}

}  // namespace korvane

template <>
struct std::is_error_code_enum<korvane::Refusal> : std::true_type {};
