#pragma once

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

}  // namespace korvane
