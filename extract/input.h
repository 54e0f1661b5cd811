// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "os.h"
#include "result.h"

namespace korvane {

// A container being scanned. Reads are positional so that the scan never
// depends on a shared file position.
class Input {
 public:
  virtual ~Input() = default;
  virtual Result<std::int64_t> Size() = 0;
  // Reads up to buffer.size() bytes at offset; fewer only at the end of input.
  virtual Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::byte> buffer) = 0;
  // Releases the input; the result tells whether the system accepted it.
  virtual std::error_code Close() { return {}; }
};

// An input on the file system, read through the Os seam.
class FileInput final : public Input {
 public:
  static Result<std::unique_ptr<FileInput>> Open(Os& os, const std::string& path);
  Result<std::int64_t> Size() override;
  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::byte> buffer) override;
  std::error_code Close() override;

 private:
  FileInput(Os& os, UniqueFd fd) : os_(os), fd_(std::move(fd)) {}
  Os& os_;
  UniqueFd fd_;
};

}  // namespace korvane
