// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "os.h"

namespace korvane {

// The seam on Windows: wide-character calls (paths arrive as UTF-8), long
// paths through the "\\?\" form, positional reads, handles in UniqueFd.
// Output is written to a hidden file marked delete-on-close beside its final
// name and renamed into place when complete; folders on the way beneath the
// output root are opened each relative to the one before, by handle, and
// are never junctions or symbolic links; names Windows would
// store under another name (devices, streams, a trailing "." or space) are
// refused.
class WindowsOs : public Os {
 public:
  Result<UniqueFd> OpenInput(const std::string& path) override;
  Result<std::int64_t> SizeOf(int fd) override;
  Result<std::size_t> ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) override;
  std::error_code Close(UniqueFd fd) override;

  std::error_code MakeFolder(const std::string& path) override;
  Result<std::unique_ptr<OutputRoot>> OpenOutputRoot(const std::string& path) override;
  std::error_code MakeFolderBeneath(OutputRoot& root, const std::string& path) override;
  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root, const std::string& path,
                                                   bool expectFree) override;
  WriteResult Write(OutputFile& file, std::span<const std::byte> data) override;
  std::error_code Publish(std::unique_ptr<OutputFile> file) override;
  void Discard(std::unique_ptr<OutputFile> file) noexcept override;

  // The attributes of a folder on the way, read from its open handle; where a
  // file system does not report reparse points, a test adds one here.
  virtual unsigned long FolderAttributes(void* folder, std::wstring_view name);
  // Puts an open file's bytes on disk (FlushFileBuffers); a test watches it here.
  virtual bool FlushToDisk(void* file);
  OutputIdentity Identify(OutputFile& file) override;
  Result<bool> Taken(OutputRoot& root, const std::string& path) override;
  std::error_code NeverReplace(OutputFile& file) override;
  std::optional<std::int64_t> ReplacedSize(OutputFile& file) override;
  Result<std::size_t> ReadReplaced(OutputFile& file, std::int64_t offset,
                                   std::span<std::byte> buffer) override;
  std::optional<std::uint64_t> FreeBytes(OutputRoot& root) override;
};

}  // namespace korvane
