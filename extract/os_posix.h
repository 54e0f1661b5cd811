// SPDX-License-Identifier: MIT
#pragma once

#include "os.h"

namespace korvane {

// The seam on Linux. Every output path is resolved from a descriptor of the
// output root and never leaves it; files are written without a name and named
// only when complete.
class PosixOs : public Os {
 public:
  // With unnamedFiles false, every file is written under a private temporary
  // name, as on a file system without O_TMPFILE.
  explicit PosixOs(bool unnamedFiles = true) : unnamedFiles_(unnamedFiles) {}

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
  bool NamedUntilPublished(OutputFile& file) override;
  bool AwaitsDisk(OutputFile& file) override;
  void PutOnDisk(std::span<OutputFile* const> files) override;
  OutputIdentity Identify(OutputFile& file) override;
  std::optional<FileId> FolderOf(OutputFile& file) override;
  Result<bool> Taken(OutputRoot& root, const std::string& path) override;
  std::error_code NeverReplace(OutputFile& file) override;
  Result<std::unique_ptr<OutputFile>> PrepareOutput(OutputRoot& root,
                                                    const std::string& path) override;
  std::optional<std::int64_t> ReplacedSize(OutputFile& file) override;
  Result<std::size_t> ReadReplaced(OutputFile& file, std::int64_t offset,
                                   std::span<std::byte> buffer) override;
  std::optional<std::uint64_t> FreeBytes(OutputRoot& root) override;

 protected:
  // Swaps the objects at two names in folder (renameat2's RENAME_EXCHANGE);
  // 0, or -1 with errno set. A test may change the folder first.
  virtual int ExchangeNames(int folder, const std::string& a, const std::string& b);

 private:
  // Opens a file without a name in folder (O_TMPFILE); returns -1 with errno
  // set, EOPNOTSUPP where the file system has no such files.
  int OpenUnnamed(int folder, unsigned mode) const;
  // CreateOutput in two steps: every check, then making the file.
  Result<std::unique_ptr<OutputFile>> CheckOutput(OutputRoot& root, const std::string& path,
                                                  bool look);
  std::error_code MakeOutput(OutputFile& file, bool looked);
  // Makes a prepared file (PrepareOutput) when it is first needed.
  std::error_code Made(OutputFile& file);

  bool unnamedFiles_;
};

}  // namespace korvane
