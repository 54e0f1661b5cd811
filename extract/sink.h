// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os.h"

namespace korvane {

// What became of an entry that was neither refused nor failed.
enum class Fate : std::uint8_t {
  Written,    // its file was put in place
  Kept,       // a file was at its name already, and is kept as it was
  Unchanged,  // the file at its name already held its bytes, and is left untouched
  NotChosen,  // passed over: the caller did not choose it
};

// An accepted entry as the scan found it.
struct EntryInfo {
  std::int64_t headerOffset = 0;  // input offset of the header's first byte
  std::int64_t size = 0;          // payload bytes as stored
  std::string_view name;          // valid until the entry is committed or abandoned
};

// An entry whose bytes are all written, taken out of its sink to be put in
// place later. Held entries are committed one at a time, in the order they
// were taken, on whichever thread commits them; destroying one uncommitted
// leaves nothing of it.
class HeldEntry {
 public:
  struct Committed {
    std::error_code error;  // why it was not put in place
    bool replaced = false;  // as EntrySink::LastCommitReplaced
    Fate fate = Fate::Written;
  };
  virtual ~HeldEntry() = default;
  virtual Committed Commit() = 0;
  // Whether its commit would first wait for its bytes to reach the disk;
  // such entries are best put on disk together (EntrySink::PutOnDisk).
  virtual bool AwaitsDisk() { return false; }
};

// Where accepted entries go. For each entry the run calls Open, then Write
// zero or more times, then exactly one of Commit or Abandon; an entry whose
// Open fails gets neither. Failures are values; the run decides what they mean.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Called before the scan (a caller may call it earlier; later calls do
  // nothing); cannot fail.
  virtual void Prepare() {}
  virtual std::error_code Open(const EntryInfo& entry) = 0;
  virtual WriteResult Write(std::span<const std::byte> data) = 0;
  virtual std::error_code Commit() = 0;
  virtual void Abandon() noexcept = 0;
  // Told of an entry the run refuses (it gets no Open); entry.name is valid
  // during the call.
  virtual void Refused(const EntryInfo& entry, Refusal why) {
    (void)entry;
    (void)why;
  }
  // Whether the entry last committed replaced a file this sink had written
  // earlier in the run: the same file on disk, however its name was spelt.
  virtual bool LastCommitReplaced() const { return false; }
  // What became of the entry last committed, when it succeeded.
  virtual Fate LastCommitFate() const { return Fate::Written; }
  // Instead of Commit: takes the written entry out, so that it is committed
  // later while this sink opens the next ones. A sink that cannot hand its
  // entries over returns null, and the entry stays to be committed.
  virtual std::unique_ptr<HeldEntry> Hold() { return nullptr; }
  // Puts the bytes of the entries held from this sink that await it on disk
  // together; a failure is met at that entry's commit. Called on the
  // committing thread, never during a commit.
  virtual void PutOnDisk(std::span<HeldEntry* const> held) { (void)held; }
  // The folder the entry just opened goes into, as the file system knows it:
  // names that reach one folder through a link give one folder. Empty where
  // the sink cannot tell. Asked between Open and Hold.
  virtual std::optional<FileId> OpenedFolder() const { return std::nullopt; }
  // Whether opening an entry of this name would make a folder, as far as the
  // sink can tell without asking the file system.
  virtual bool MakesFolders(std::string_view name) const {
    (void)name;
    return false;
  }
  // Whether written entries may wait to be put in place while later ones are
  // written: not where the target is nearly full, for a waiting file could
  // then be refused the room its name needs, which a later one took.
  virtual bool RoomToOverlap() { return true; }
};

// Writes each entry to root/name. Every folder and file is reached beneath
// the output root, which is opened once; an entry's file is made visible only
// when it is complete, so a failure leaves neither a partial file nor a
// damaged old one.
class FilesSink final : public EntrySink {
 public:
  static constexpr std::size_t kRememberedFolders = 1024;
  // What becomes of a file already at an entry's name. Whichever it is, an
  // entry's file is made with every check of a replacement, and a refusal
  // there is a failure at creation.
  enum class Existing {
    Replace,        // replaced by the entry's file
    Keep,           // never replaced: the entry is kept (Fate::Kept) and nothing is made
    KeepUnchanged,  // left untouched when it holds the entry's bytes (Fate::Unchanged)
  };
  FilesSink(Os& os, std::string root, Existing existing = Existing::Replace);
  ~FilesSink() override { Abandon(); }

  void Prepare() override;
  std::error_code Open(const EntryInfo& entry) override;
  WriteResult Write(std::span<const std::byte> data) override;
  std::error_code Commit() override;
  void Abandon() noexcept override;
  bool LastCommitReplaced() const override { return lastReplaced_; }
  Fate LastCommitFate() const override { return lastFate_; }
  std::unique_ptr<HeldEntry> Hold() override;
  void PutOnDisk(std::span<HeldEntry* const> held) override;
  std::optional<FileId> OpenedFolder() const override;
  bool MakesFolders(std::string_view name) const override;
  bool RoomToOverlap() override;
  // Free room below which entries are put in place one at a time.
  static constexpr std::uint64_t kOverlapRoom = std::uint64_t{64} << 20;
  // Why the output folder could not be created or opened; empty when it was
  // opened, or before Prepare.
  std::error_code RootError() const { return rootError_; }

 private:
  // Asks for the folders in front of each "/" of path that this run has not
  // made yet; returns the first failure other than an existing folder.
  std::error_code MakeFolders(const std::string& path);
  // Notes that the run makes, or asks for, path; returns whether nothing
  // should be there: its folder is one this run made, and the run had made (or
  // asked for) nothing that may be its name.
  bool Made(const std::string& path);

  Os& os_;
  std::string root_;
  bool prepared_ = false;
  std::unique_ptr<OutputRoot> opened_;
  std::error_code rootError_;  // why the root could not be opened
  // Folders this run has already asked for: a run writes many files into few
  // folders, and asking again for each file would double the system calls.
  // Bounded so that hostile names cannot make it grow without end.
  std::unordered_set<std::string> requested_;
  // Folders this run made, as their paths beneath the root are spelt ("" for
  // the root), and everything it made or asked for, by two bits of the hash
  // of its PlaceKey (a filter of fixed size): a name in a folder of the first
  // kind whose bits are not both set needs no look. Bits set by other keys
  // cost a look, nothing more. Bounded: past either bound every name is
  // looked at.
  std::unordered_set<std::string> madeFolders_;
  std::vector<std::uint64_t> madeBits_;  // empty until the run makes a folder
  std::size_t madeCount_ = 0;
  bool tracking_ = true;
  static constexpr std::size_t kTrackedFolders = 4096;
  static constexpr std::size_t kTrackedNames = std::size_t{1} << 17;
  static constexpr unsigned kMadeBitsLog =
      21;  // 256 KiB: one look in a few hundred extra at the bound
  // The two bits of a path's key.
  static std::pair<std::size_t, std::size_t> MadeBits(const std::string& path);
  std::unique_ptr<OutputFile> file_;
  const Existing existing_;
  bool kept_ = false;  // the entry open is kept: nothing is made for it
  // While the open entry's bytes have matched the file its would replace
  // (KeepUnchanged): nothing is written for them until they differ.
  struct Compared {
    std::int64_t size = 0;     // the old file's
    std::int64_t at = 0;       // payload bytes matched, and not written
    std::uint64_t digest = 0;  // of those bytes, to tell the old file changed before they are copied
  };
  std::optional<Compared> compared_;
  std::vector<std::byte> compareBuffer_;
  // Whether the open entry's bytes are all the old file's.
  bool Unchanged() const { return compared_ && compared_->at == compared_->size; }
  // How many bytes of data begin as the old file goes on.
  std::size_t Matching(std::span<const std::byte> data);
  // Writes the matched bytes the entry's file still lacks, from the old file.
  std::error_code WriteMatched();
  Fate lastFate_ = Fate::Written;
  // The files this run has put in place and not replaced since, so that a
  // later entry of the same file is known whatever the name's spelling. A
  // few dozen bytes for each file written, which costs its disk far more.
  struct FileIdHash {
    std::size_t operator()(const FileId& id) const noexcept {
      return std::hash<std::uint64_t>()(id.number * 0x9E3779B97F4A7C15u ^ id.volume);
    }
  };
  // Touched only by commits, which never overlap.
  std::unordered_set<FileId, FileIdHash> written_;
  // The same, by name, where the file system's numbers say nothing (OutputIdentity::names).
  std::unordered_set<std::string> writtenNames_;
  std::string path_;  // of the entry open, beneath the root
  bool lastReplaced_ = false;
  std::vector<OutputFile*> toDisk_;  // touched only by PutOnDisk
  class HeldFile;
  class HeldLeft;
};

// Writes nothing; reports each entry that would have been written.
class ListSink final : public EntrySink {
 public:
  explicit ListSink(std::function<void(const EntryInfo&)> onEntry) : onEntry_(std::move(onEntry)) {}
  std::error_code Open(const EntryInfo& entry) override;
  WriteResult Write(std::span<const std::byte> data) override { return {data.size(), {}}; }
  std::error_code Commit() override;
  void Abandon() noexcept override {}

 private:
  std::function<void(const EntryInfo&)> onEntry_;
  EntryInfo current_;
  std::string name_;
};

}  // namespace korvane
