// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "result.h"

namespace korvane {

// Owns one file descriptor; closes it on destruction, ignoring the result.
// Call Close() where the close result matters.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// Bytes a write delivered before it stopped, and why it stopped (empty on success).
struct WriteResult {
  std::size_t done = 0;
  std::error_code error;
};

// The output folder as one run holds it open. Each Os says what it holds;
// whatever it holds is released when the object goes.
class OutputRoot {
 public:
  virtual ~OutputRoot() = default;
};

// One entry's file while it is written. It has no visible name until the Os
// publishes it; destroying it unpublished leaves nothing behind. It must be
// published or dropped before the root it was created under goes.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
};

// One file on disk, whichever of its names reaches it: the device (or
// volume) that holds it and its number there.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Who an unpublished output file is, and who the file at its final name is,
// if any; either is empty where the Os cannot tell.
struct OutputIdentity {
  std::optional<FileId> self;
  std::optional<FileId> replaces;
  // Where a file's number says nothing across spellings of its name (FUSE
  // numbers each name it is asked for), files are told apart by their names
  // as the file system compares them: exactly, or with ASCII case folded.
  enum class Names { ByNumber, Exact, FoldedCase };
  Names names = Names::ByNumber;
};

// The one seam through which the engine reaches the file system. Every call
// reports the system's reason on failure. Paths beneath an output root are
// relative to it, use "/" between folders and never hold a ".." component.
class Os {
 public:
  virtual ~Os() = default;

  // Opens an existing file or block device for reading; refuses folders and
  // other kinds of file. Never blocks on a FIFO.
  virtual Result<UniqueFd> OpenInput(const std::string& path) = 0;
  // Size of an open input, taken by seeking to its end (works for block devices).
  virtual Result<std::int64_t> SizeOf(int fd) = 0;
  // Reads up to buffer.size() bytes at offset; 0 means end of input.
  virtual Result<std::size_t> ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) = 0;
  virtual std::error_code Close(UniqueFd fd) = 0;

  // Creates one folder named by a path as the user gave it.
  virtual std::error_code MakeFolder(const std::string& path) = 0;
  // Opens the output folder (following a link there: the user chose it).
  // The empty path is the file system's root.
  virtual Result<std::unique_ptr<OutputRoot>> OpenOutputRoot(const std::string& path) = 0;
  // Creates one folder beneath the root; never through a link that leads out of it.
  virtual std::error_code MakeFolderBeneath(OutputRoot& root, const std::string& path) = 0;
  // Starts the file for path beneath the root, with every check that creating
  // or truncating that name would meet: a folder on the way missing or not a
  // folder, a link on the way that leads out of the root, an existing folder
  // of that name, a name too long, a folder or file this user may not write,
  // a read-only file system. An existing file without any write permission is
  // refused even when this user could write it. A link as the final name is
  // replaced, never followed. `expectFree`: the run made the folder, and
  // nothing of this name in it. The Os may then leave the name unlooked at;
  // should Publish find it taken, what is there is replaced with every check
  // above, or kept and the file refused.
  virtual Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root,
                                                           const std::string& path,
                                                           bool expectFree) = 0;
  // Writes all of data unless the system stops it.
  virtual WriteResult Write(OutputFile& file, std::span<const std::byte> data) = 0;
  // Puts the complete file in place at once, replacing an older file of its
  // name, which keeps its permissions. A file that replaces one is on disk
  // before it takes the name, so that a crash leaves the old file or the new
  // one whole. On failure nothing of it stays.
  virtual std::error_code Publish(std::unique_ptr<OutputFile> file) = 0;
  // Whether file is written under a name of its own until it is published,
  // so that the file system may still refuse its final name then; Publish
  // says so with an error of RefusedNameCategory.
  virtual bool NamedUntilPublished(OutputFile& file) {
    (void)file;
    return false;
  }
  // Whether publishing the complete file would first wait for its bytes to
  // reach the disk (it replaces a file).
  virtual bool AwaitsDisk(OutputFile& file) {
    (void)file;
    return false;
  }
  // Puts the bytes of those complete files that await it on disk together,
  // so that publishing each need not wait for the disk alone; a failure is
  // met when that file is published.
  virtual void PutOnDisk(std::span<OutputFile* const> files) { (void)files; }
  // Drops an unfinished file; nothing of it stays.
  virtual void Discard(std::unique_ptr<OutputFile> file) noexcept = 0;
  // Who file is, and who it would replace were it published now; the file
  // keeps its identity when it is published. An Os that cannot tell says nothing.
  virtual OutputIdentity Identify(OutputFile& file) {
    (void)file;
    return {};
  }
  // The folder file goes into, as the file system knows it (whatever path
  // reached it); empty where the Os cannot tell.
  virtual std::optional<FileId> FolderOf(OutputFile& file) {
    (void)file;
    return std::nullopt;
  }
  // Whether something other than a folder has path's name beneath the root
  // (a link there is not followed); an existing folder of that name is
  // refused (is_a_directory) as creating the file would be. A folder on the
  // way that cannot be reached says nothing: creating the file says why.
  virtual Result<bool> Taken(OutputRoot& root, const std::string& path) {
    (void)root;
    (void)path;
    return std::make_error_code(std::errc::function_not_supported);
  }
  // From now on file replaces nothing: should its name be taken when it is
  // published, what has it stays, and Publish fails with file_exists.
  virtual std::error_code NeverReplace(OutputFile& file) {
    (void)file;
    return std::make_error_code(std::errc::function_not_supported);
  }
  // As CreateOutput, with its checks (and the name looked at), for a file
  // that may turn out not to be needed: the Os may make it only when it is
  // first written (even nothing) or published, and its identity is told only
  // from then on. What only making it can meet (no room for one more file)
  // is then met there.
  virtual Result<std::unique_ptr<OutputFile>> PrepareOutput(OutputRoot& root,
                                                            const std::string& path) {
    return CreateOutput(root, path, false);
  }
  // The size of the regular file that file would replace, as it was checked;
  // empty where there is none, or it cannot be read.
  virtual std::optional<std::int64_t> ReplacedSize(OutputFile& file) {
    (void)file;
    return std::nullopt;
  }
  // Reads up to buffer.size() bytes of that file at offset (without touching
  // its access time where the system allows); 0 at its end.
  virtual Result<std::size_t> ReadReplaced(OutputFile& file, std::int64_t offset,
                                           std::span<std::byte> buffer) {
    (void)file;
    (void)offset;
    (void)buffer;
    return std::make_error_code(std::errc::function_not_supported);
  }
  // Bytes free for this user on the file system of the root; empty where
  // the Os cannot tell.
  virtual std::optional<std::uint64_t> FreeBytes(OutputRoot& root) {
    (void)root;
    return std::nullopt;
  }
};

// Removes the named temporary file the process is writing, if there is one.
// Safe to call from a signal handler; the programs call it before a signal ends them.
void RemoveUnfinishedOutput() noexcept;

// The process's real file system.
Os& SystemOs();

// Why this system's file names cannot hold path (beneath an output root, "/"
// between folders), as creating it would fail; empty when they can. Asks
// nothing of the file system. On Windows: a device name, a trailing "." or
// space, the characters : < > " | ? * and control characters; elsewhere
// every name passes.
std::error_code NameRefusal(const std::string& path);

}  // namespace korvane
