// SPDX-License-Identifier: MIT
#include "sink.h"

#include <algorithm>
#include <cstring>

#include "paths.h"

namespace korvane {

namespace {

constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325u;

// FNV-1a: the same whatever pieces the bytes come in.
std::uint64_t Digest(std::uint64_t digest, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) digest = (digest ^ static_cast<std::uint8_t>(b)) * 0x100000001b3u;
  return digest;
}

}  // namespace

FilesSink::FilesSink(Os& os, std::string root, Existing existing)
    : os_(os), root_(std::move(root)), existing_(existing) {}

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
  if (existing_ == Existing::Keep && !expectFree) {
    auto taken = os_.Taken(*opened_, path);
    if (!taken) return taken.error();
    if (*taken) {
      kept_ = true;
      return {};
    }
  }
  // A file that may already hold the entry's bytes is made only once they differ.
  const bool compare = existing_ == Existing::KeepUnchanged && !expectFree;
  auto file =
      compare ? os_.PrepareOutput(*opened_, path) : os_.CreateOutput(*opened_, path, expectFree);
  if (!file && file.error() == std::errc::no_such_file_or_directory && !folderError) {
    // A folder made earlier in the run is gone (removed, or moved away): make it again.
    for (std::size_t k = path.find('/'); k != std::string::npos; k = path.find('/', k + 1)) {
      requested_.erase(path.substr(0, k));
    }
    folderError = MakeFolders(path);
    file = compare ? os_.PrepareOutput(*opened_, path) : os_.CreateOutput(*opened_, path, false);
  }
  if (!file) {
    // A folder that could not be made says why better than the missing folder does.
    if (folderError && file.error() == std::errc::no_such_file_or_directory) return folderError;
    return file.error();
  }
  file_ = std::move(file).value();
  path_ = std::move(path);
  if (existing_ == Existing::Keep) {
    // Something may take the name before the file is put in place: it stays.
    if (const std::error_code error = os_.NeverReplace(*file_)) {
      Abandon();
      return error;
    }
  } else if (compare) {
    // Only a file no longer than the payload may turn out to hold it.
    if (const auto size = os_.ReplacedSize(*file_); size && *size <= entry.size) {
      compared_ = Compared{*size, 0, kDigestStart};
    } else if (const WriteResult made = os_.Write(*file_, {}); made.error) {
      // Nothing to compare with: the file is made now, as any other.
      Abandon();
      return made.error;
    }
  }
  return {};
}

std::size_t FilesSink::Matching(std::span<const std::byte> data) {
  if (compareBuffer_.empty()) compareBuffer_.resize(std::size_t{1} << 16);
  std::size_t matched = 0;
  while (matched < data.size()) {
    const std::size_t n = std::min(data.size() - matched, compareBuffer_.size());
    if (compared_->at + static_cast<std::int64_t>(n) > compared_->size) break;
    const auto got = os_.ReadReplaced(*file_, compared_->at, {compareBuffer_.data(), n});
    if (!got || *got != n || std::memcmp(compareBuffer_.data(), data.data() + matched, n) != 0) {
      break;
    }
    compared_->digest = Digest(compared_->digest, data.subspan(matched, n));
    compared_->at += static_cast<std::int64_t>(n);
    matched += n;
  }
  return matched;
}

std::error_code FilesSink::WriteMatched() {
  const Compared matched = *compared_;
  compared_.reset();
  std::uint64_t digest = kDigestStart;
  for (std::int64_t at = 0; at < matched.at;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(matched.at - at, static_cast<std::int64_t>(compareBuffer_.size())));
    const auto got = os_.ReadReplaced(*file_, at, {compareBuffer_.data(), n});
    if (!got) return got.error();
    if (*got != n) return make_error_code(Refusal::ChangedMeanwhile);
    const std::span<const std::byte> bytes(compareBuffer_.data(), n);
    digest = Digest(digest, bytes);
    if (const WriteResult written = os_.Write(*file_, bytes); written.error) return written.error;
    at += static_cast<std::int64_t>(n);
  }
  // The old file's bytes are the entry's only if they are still those compared.
  if (digest != matched.digest) return make_error_code(Refusal::ChangedMeanwhile);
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
  if (data.empty() || kept_) return {data.size(), {}};
  if (compared_) {
    const std::size_t matched = Matching(data);
    if (matched == data.size()) return {data.size(), {}};
    // They differ here: the file gets what matched, then the rest.
    if (const std::error_code error = WriteMatched()) return {0, error};
    WriteResult rest = os_.Write(*file_, data.subspan(matched));
    rest.done += matched;
    return rest;
  }
  return os_.Write(*file_, data);
}

class FilesSink::HeldFile final : public HeldEntry {
 public:
  HeldFile(FilesSink& sink, std::unique_ptr<OutputFile> file, bool keep)
      : sink_(sink), file_(std::move(file)), keep_(keep) {}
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
      return Refused(error);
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

 private:
  // Where numbers say nothing, the name as the file system compares it does.
  Committed CommitByName(const OutputIdentity& identity) {
    std::string key = NameKey(path_, identity.names == OutputIdentity::Names::FoldedCase);
    const auto [at, fresh] = sink_.writtenNames_.insert(std::move(key));
    if (auto error = sink_.os_.Publish(std::move(file_))) {
      if (fresh) sink_.writtenNames_.erase(at);
      return Refused(error);
    }
    return {{}, !fresh};
  }
  // What took the name meanwhile is kept, as one there before would be.
  Committed Refused(std::error_code error) const {
    if (keep_ && error == std::errc::file_exists) return {{}, false, Fate::Kept};
    return {error};
  }

  FilesSink& sink_;
  std::unique_ptr<OutputFile> file_;
  const bool keep_;  // a name taken by then keeps what has it

 public:
  std::string path_;  // beneath the root, as the sink opened it
};

// An entry whose file was already there and stays: kept, or holding its
// bytes already (its own file, made for nothing, is dropped).
class FilesSink::HeldLeft final : public HeldEntry {
 public:
  HeldLeft(FilesSink& sink, std::unique_ptr<OutputFile> file, Fate fate)
      : sink_(sink), file_(std::move(file)), fate_(fate) {}
  ~HeldLeft() override {
    if (file_) sink_.os_.Discard(std::move(file_));
  }
  Committed Commit() override {
    if (file_) {
      // The file there is this entry's now, as if written: a later entry of
      // it replaces one this run wrote.
      const OutputIdentity identity = sink_.os_.Identify(*file_);
      sink_.os_.Discard(std::move(file_));
      if (identity.names != OutputIdentity::Names::ByNumber) {
        sink_.writtenNames_.insert(
            HeldFile::NameKey(path_, identity.names == OutputIdentity::Names::FoldedCase));
      } else if (identity.replaces) {
        sink_.written_.insert(*identity.replaces);
      }
    }
    return {{}, false, fate_};
  }

  std::string path_;  // beneath the root, as the sink opened it

 private:
  FilesSink& sink_;
  std::unique_ptr<OutputFile> file_;
  const Fate fate_;
};

std::unique_ptr<HeldEntry> FilesSink::Hold() {
  if (kept_) {
    kept_ = false;
    return std::make_unique<HeldLeft>(*this, nullptr, Fate::Kept);
  }
  if (Unchanged()) {
    compared_.reset();
    auto left = std::make_unique<HeldLeft>(*this, std::move(file_), Fate::Unchanged);
    left->path_ = std::move(path_);
    return left;
  }
  // The payload ended before the old file did: its matched bytes are written
  // first, which may fail (Commit).
  if (compared_) return nullptr;
  // Its name may yet be refused when it is put in place, which moves where
  // scanning resumes: that is known before the scan reads on.
  if (os_.NamedUntilPublished(*file_)) return nullptr;
  auto held = std::make_unique<HeldFile>(*this, std::move(file_), existing_ == Existing::Keep);
  held->path_ = std::move(path_);
  return held;
}

void FilesSink::PutOnDisk(std::span<HeldEntry* const> held) {
  toDisk_.clear();
  for (HeldEntry* entry : held) {
    // Only this sink's entries are held from it, and of those only its
    // files, never what it left in place, await the disk.
    if (OutputFile* file = static_cast<HeldFile*>(entry)->file()) toDisk_.push_back(file);
  }
  os_.PutOnDisk(toDisk_);
}

std::error_code FilesSink::Commit() {
  if (compared_ && !Unchanged()) {
    if (const std::error_code error = WriteMatched()) {
      Abandon();
      return error;
    }
  }
  std::unique_ptr<HeldEntry> held;
  if (kept_ || Unchanged()) {
    held = Hold();
  } else {
    auto file = std::make_unique<HeldFile>(*this, std::move(file_), existing_ == Existing::Keep);
    file->path_ = std::move(path_);
    held = std::move(file);
  }
  const HeldEntry::Committed done = held->Commit();
  lastReplaced_ = done.replaced;
  lastFate_ = done.fate;
  return done.error;
}

void FilesSink::Abandon() noexcept {
  kept_ = false;
  compared_.reset();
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
