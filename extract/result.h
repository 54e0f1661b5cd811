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

inline const std::error_category& RefusalCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "korvane"; }
    std::string message(int value) const override {
      switch (static_cast<Refusal>(value)) {
        case Refusal::NegativeSize:
          return "negative size";
        case Refusal::NameLeavesOutputFolder:
          return "name leaves the output folder";
        case Refusal::LinkLeavesOutputFolder:
          return "a link leads out of the output folder";
        case Refusal::FolderMovedOut:
          return "its folder was moved out of the output folder";
        case Refusal::NameTakenMeanwhile:
          return "something else took its name meanwhile";
        case Refusal::ChangedMeanwhile:
          return "the file there changed while it was compared";
      }
      return "refused";
    }
  };
  static const Category category;
  return category;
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
