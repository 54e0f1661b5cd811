// SPDX-License-Identifier: MIT
#include "sink.h"

#include "paths.h"

namespace korvane {

FilesSink::FilesSink(Os& os, std::string root) : os_(os), root_(std::move(root)) {}

void FilesSink::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  std::error_code folderError;
  bool madeRoot = false;
  for (const auto& folder : RootFolderRequests(root_)) {
    const std::error_code error = os_.MakeFolder(folder);
    if (error && error != std::errc::file_exists) folderError = error;
    madeRoot = !error;  // the last request is the root itself
  }
  if (madeRoot) madeFolders_.insert("");
  auto opened = os_.OpenOutputRoot(ToLocalPath(root_));
  if (opened) {
    opened_ = std::move(opened).value();
  } else {
    // A missing root is explained by the request that could not make it.
    rootError_ = opened.error() == std::errc::no_such_file_or_directory && folderError
                     ? folderError
                     : opened.error();
  }
}

std::error_code FilesSink::MakeFolders(const std::string& path) {
  std::error_code failure;
  for (std::size_t k = path.find('/'); k != std::string::npos; k = path.find('/', k + 1)) {
    std::string folder = path.substr(0, k);
    if (folder.empty() || requested_.count(folder) != 0) continue;
    const std::error_code error = os_.MakeFolderBeneath(*opened_, folder);
    if (!error && tracking_) madeFolders_.insert(folder);
    (void)Made(folder);
    if (error && error != std::errc::file_exists) {
      if (!failure) failure = error;
      continue;  // may work next time
    }
    if (requested_.size() >= kRememberedFolders) requested_.clear();
    requested_.insert(std::move(folder));
  }
  return failure;
}

std::pair<std::size_t, std::size_t> FilesSink::MadeBits(const std::string& path) {
  const std::uint64_t h = std::hash<std::string>()(PlaceKey(path));
  constexpr std::uint64_t mask = (std::uint64_t{1} << kMadeBitsLog) - 1;
  return {static_cast<std::size_t>(h & mask),
          static_cast<std::size_t>(((h * 0x9E3779B97F4A7C15u) >> 40) & mask)};
}

bool FilesSink::Made(const std::string& path) {
  if (!tracking_ || madeFolders_.empty()) return false;  // nothing to expect free yet
  if (++madeCount_ > kTrackedNames || madeFolders_.size() >= kTrackedFolders) {
    tracking_ = false;
    madeBits_ = {};
    madeFolders_ = {};
    return false;
  }
  if (madeBits_.empty()) madeBits_.resize((std::size_t{1} << kMadeBitsLog) / 64);
  const auto [a, b] = MadeBits(path);
  const std::uint64_t bitA = std::uint64_t{1} << (a % 64);
  const std::uint64_t bitB = std::uint64_t{1} << (b % 64);
  const bool madeBefore = (madeBits_[a / 64] & bitA) != 0 && (madeBits_[b / 64] & bitB) != 0;
  madeBits_[a / 64] |= bitA;
  madeBits_[b / 64] |= bitB;
  if (madeBefore) return false;
  const std::size_t slash = path.rfind('/');
  const std::string_view leaf = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  // A name with a "~" may be another file's short name where the file system
  // keeps them; a long one may be past what this file system allows, which
  // the look would have said.
  constexpr std::size_t kShortestNameLimit = 143;
  if (leaf.size() > kShortestNameLimit || leaf.find('~') != std::string_view::npos) return false;
  return madeFolders_.count(slash == std::string::npos ? std::string() : path.substr(0, slash)) !=
         0;
}

std::error_code FilesSink::Open(const EntryInfo& entry) {
  Abandon();
  lastReplaced_ = false;
  if (!opened_)
    return rootError_ ? rootError_ : std::make_error_code(std::errc::bad_file_descriptor);
  std::string path = PathBeneathRoot(entry.name);
  // The folders in front of each separator, as the name spells them.
  std::error_code folderError = MakeFolders(path);
  const bool expectFree = Made(path);
  auto file = os_.CreateOutput(*opened_, path, expectFree);
  if (!file && file.error() == std::errc::no_such_file_or_directory && !folderError) {
    // A folder made earlier in the run is gone (removed, or moved away): make it again.
    for (std::size_t k = path.find('/'); k != std::string::npos; k = path.find('/', k + 1)) {
      requested_.erase(path.substr(0, k));
    }
    folderError = MakeFolders(path);
    file = os_.CreateOutput(*opened_, path, false);
  }
  if (!file) {
    // A folder that could not be made says why better than the missing folder does.
    if (folderError && file.error() == std::errc::no_such_file_or_directory) return folderError;
    return file.error();
  }
  file_ = std::move(file).value();
  path_ = std::move(path);
  return {};
}

bool FilesSink::MakesFolders(std::string_view name) const {
  if (!opened_) return false;
  const std::string path = PathBeneathRoot(name);
  const std::size_t slash = path.rfind('/');
  // Its folder is asked for after every folder in front of it.
  return slash != std::string::npos && requested_.count(path.substr(0, slash)) == 0;
}

std::optional<FileId> FilesSink::OpenedFolder() const {
  if (!file_) return std::nullopt;
  return os_.FolderOf(*file_);
}

bool FilesSink::RoomToOverlap() {
  if (!opened_) return true;
  const std::optional<std::uint64_t> free = os_.FreeBytes(*opened_);
  return !free || *free >= kOverlapRoom;
}

WriteResult FilesSink::Write(std::span<const std::byte> data) {
  if (data.empty()) return {};
  return os_.Write(*file_, data);
}

class FilesSink::HeldFile final : public HeldEntry {
 public:
  HeldFile(FilesSink& sink, std::unique_ptr<OutputFile> file)
      : sink_(sink), file_(std::move(file)) {}
  ~HeldFile() override {
    if (file_) sink_.os_.Discard(std::move(file_));
  }
  // Asked here, on the committing thread, to spare the writing one: an entry
  // of a name in flight waits for it, so what it replaces is the same then.
  // Nothing that can fail comes after the file is put in place: it is noted
  // as written before, and the note taken back should it not be put there.
  Committed Commit() override {
    const OutputIdentity identity = sink_.os_.Identify(*file_);
    if (identity.names != OutputIdentity::Names::ByNumber) return CommitByName(identity);
    const bool noted = identity.self && sink_.written_.insert(*identity.self).second;
    if (auto error = sink_.os_.Publish(std::move(file_))) {
      if (noted) sink_.written_.erase(*identity.self);
      return {error};
    }
    Committed done;
    // The replaced file is gone: its number may come back for another file.
    if (identity.replaces && identity.replaces == identity.self) {
      done.replaced = !noted;  // where the file system gives out numbers loosely
    } else if (identity.replaces && sink_.written_.erase(*identity.replaces) != 0) {
      done.replaced = true;
    }
    return done;
  }
  bool AwaitsDisk() override { return file_ && sink_.os_.AwaitsDisk(*file_); }
  OutputFile* file() const { return file_.get(); }

 private:
  // Where numbers say nothing, the name as the file system compares it does.
  Committed CommitByName(const OutputIdentity& identity) {
    std::string key = NameKey(path_, identity.names == OutputIdentity::Names::FoldedCase);
    const auto [at, fresh] = sink_.writtenNames_.insert(std::move(key));
    if (auto error = sink_.os_.Publish(std::move(file_))) {
      if (fresh) sink_.writtenNames_.erase(at);
      return {error};
    }
    return {{}, !fresh};
  }
  // The path split at "/", without empty or "." parts, its ASCII letters
  // folded where the file system folds them.
  static std::string NameKey(std::string_view path, bool folded) {
    std::string key;
    key.reserve(path.size());
    std::size_t start = 0;
    for (std::size_t k = 0; k <= path.size(); ++k) {
      if (k < path.size() && path[k] != '/') continue;
      const std::string_view part = path.substr(start, k - start);
      start = k + 1;
      if (part.empty() || part == ".") continue;
      if (!key.empty()) key += '/';
      for (const char c : part) {
        key += folded && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    return key;
  }

  FilesSink& sink_;
  std::unique_ptr<OutputFile> file_;

 public:
  std::string path_;  // beneath the root, as the sink opened it
};

std::unique_ptr<HeldEntry> FilesSink::Hold() {
  // Its name may yet be refused when it is put in place, which moves where
  // scanning resumes: that is known before the scan reads on.
  if (os_.NamedUntilPublished(*file_)) return nullptr;
  auto held = std::make_unique<HeldFile>(*this, std::move(file_));
  held->path_ = std::move(path_);
  return held;
}

void FilesSink::PutOnDisk(std::span<HeldEntry* const> held) {
  toDisk_.clear();
  for (HeldEntry* entry : held) {
    // Only this sink's entries are held from it.
    if (OutputFile* file = static_cast<HeldFile*>(entry)->file()) toDisk_.push_back(file);
  }
  os_.PutOnDisk(toDisk_);
}

std::error_code FilesSink::Commit() {
  HeldFile held(*this, std::move(file_));
  held.path_ = std::move(path_);
  const HeldEntry::Committed done = held.Commit();
  lastReplaced_ = done.replaced;
  return done.error;
}

void FilesSink::Abandon() noexcept {
  if (file_) os_.Discard(std::move(file_));
}

std::error_code ListSink::Open(const EntryInfo& entry) {
  // Listed as extraction would go: a name this system refuses is not written.
  if (const std::error_code why = NameRefusal(PathBeneathRoot(entry.name))) return why;
  name_.assign(entry.name);
  current_ = entry;
  current_.name = name_;
  return {};
}

std::error_code ListSink::Commit() {
  if (onEntry_) onEntry_(current_);
  return {};
}

}  // namespace korvane
