// SPDX-License-Identifier: MIT
#include "run.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "commits.h"
#include "entry.h"
#include "input_ring.h"
#include "paths.h"

namespace korvane {

namespace {

constexpr std::int64_t kSig = static_cast<std::int64_t>(Signature.size());

// Where the scan stands, as a reader that holds one block at a time sees it: the block's input
// offset, what its read delivered, and a position inside it. The window must cover a block before
// it is stood in.
struct BlockPos {
  std::int64_t start = 0;   // input offset of the block
  std::int64_t length = 0;  // bytes the block's read delivered
  std::int64_t at = 0;      // position in the block

  std::int64_t Offset() const { return start + at; }
  std::int64_t End() const { return start + length; }
  bool Full(const InputRing& ring) const { return length == ring.Geometry().blockSize; }

  // The block read at `start`, standing at `at`; start must be covered.
  static BlockPos At(const InputRing& ring, std::int64_t start, std::int64_t at) {
    return {start, ring.BlockLength(start), at};
  }
  // The block read where this one ends, at its first byte.
  BlockPos Next(const InputRing& ring) const { return At(ring, End(), 0); }
  // Where the block re-read for a candidate at input offset m starts: up to
  // the look-behind before it.
  static std::int64_t BehindStart(std::int64_t m, const InputRing& ring) {
    return std::max<std::int64_t>(0, m - ring.Geometry().lookBehind);
  }
  // That re-read block, standing at the candidate.
  static BlockPos Behind(std::int64_t m, const InputRing& ring) {
    const std::int64_t start = BehindStart(m, ring);
    return At(ring, start, m - start);
  }
};

// Payload bytes gathered but not yet written, and the block state at the
// first of them, from which the state at any later byte follows.
struct Pending {
  BlockPos first;         // state when gathering began
  std::int64_t from, to;  // input range not yet written
  // The blocks read on since gathering began, each starting where the one
  // before ends, and the end of the last. Their reports wait for the write: a
  // block reader would not have read past a write that failed.
  std::size_t readCount = 0;
  std::int64_t lastRead = 0;
};

// What a payload copy did: where scanning resumes, why it stopped early (if
// it did), and whether the input ended inside the payload.
struct Copied {
  BlockPos resume;
  std::error_code error{};
  bool cutShort = false;
};

// What a write of the pending bytes did; on failure, the block scanning resumes in.
struct Flushed {
  std::error_code error{};
  BlockPos resume{};
};

// When reading goes on beside the scan.
enum class Reading {
  Never,
  // While candidates are thick: scanning them then costs more than the read,
  // while on a sparse stretch the bytes another processor read cost more to
  // fetch from its cache than reading them here.
  Paced,
  // On and off now and then, so that both ways of reading, and the switches
  // between them, are met (RunOverlap::Always).
  Alternating,
};

// How a block pass ended: where it stood, and whether the run ends there.
struct PassEnd {
  BlockPos block;
  std::error_code error{};  // an input failure: the run fails
  bool stop = false;        // a stop request was seen
};

// One run, mirroring a reader that holds one block at a time. Written entries
// may be put in place behind the scan (OrderedCommits), and reports wait in
// line with them: every call into the caller comes after the entries before
// it are told, so the caller sees what a reader that writes each entry before
// reading on would show, and a stop it asks for in a report ends the run where
// that reader would end it.
class Scan {
 public:
  Scan(Input& input, EntrySink& sink, const RunServices& services, const RunGeometry& geometry,
       bool overlap, Reading reading)
      : reading_(reading),
        input_(input),
        sink_(sink),
        services_(services),
        blockSize_(geometry.blockSize),
        lookBehind_(geometry.lookBehind),
        window_(input, geometry, reading != Reading::Never),
        commits_(
            overlap, InFlightLimit(), [this](const OrderedCommits::Decided& entry) { Tell(entry); },
            [this](std::int64_t position) { return ReportTo(position); },
            static_cast<bool>(services.processPendingInput),
            static_cast<std::size_t>(geometry.lookBehind + kSig),
            [this](std::span<HeldEntry* const> held) { sink_.PutOnDisk(held); }) {}

  // Memory running out ends the run as Failed, with every entry put in place
  // before that counted.
  RunOutcome Run() {
    try {
      return Body();
    } catch (const std::bad_alloc&) {
      return Fail(std::make_error_code(std::errc::not_enough_memory));
    }
  }

 private:
  std::error_code Load(std::int64_t start, std::int64_t keepFrom);
  void Pace();
  PassEnd ScanBlock(BlockPos block);
  bool Skim(BlockPos& block);
  BlockPos HandleEntry(const EntryMatch& match, BlockPos payload);
  std::error_code Open(const EntryInfo& info);
  std::string Place() const;
  void LookAtRoom();
  void Tell(const OrderedCommits::Decided& entry) noexcept;
  // `write`: whether the bytes go to the sink, or are only passed over.
  Copied CopyPayload(BlockPos block, std::int64_t remaining, bool write = true);
  Flushed Flush(Pending& pending, bool write);
  // Called for each block read inside a pass, with the input offset it reached.
  void Reached(std::int64_t end) {
    if (end > reachedEnd_) [[unlikely]]
      Report(end);
  }
  void Report(std::int64_t end);
  // Reports wait in line with the entries; a caller that watches neither
  // progress nor its input is spared them.
  void MakeReport(std::int64_t position) {
    if (services_.setProgressPosition || services_.processPendingInput)
      commits_.MakeReport(position);
  }
  // Tells the caller how far the run has come and lets it handle its input;
  // whether it asked for a stop.
  bool ReportTo(std::int64_t position) {
    try {
      if (services_.setProgressPosition) services_.setProgressPosition(position);
      if (services_.processPendingInput) services_.processPendingInput();
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
    }
    return StopNow();
  }
  // A stop request, or memory that ran out where the run could not fail at once.
  bool StopNow() const { return outOfMemory_ || services_.StopRequested(); }
  // The end of the block-sized stretch of the input that holds the byte before offset.
  std::int64_t StretchEnd(std::int64_t offset) const {
    return (offset + blockSize_ - 1) / blockSize_ * blockSize_;
  }
  RunOutcome Stop() {
    commits_.Settle();
    if (outOfMemory_) return Fail(std::make_error_code(std::errc::not_enough_memory));
    window_.EndReading();
    if (auto error = input_.Close()) return Fail(error);
    outcome_.kind = RunOutcome::Kind::Interrupted;
    return outcome_;
  }
  RunOutcome Fail(std::error_code reason) {
    commits_.Settle();
    // A report before the failure stopped the run first.
    if (commits_.Stopped() && !outOfMemory_) return Stop();
    window_.EndReading();
    (void)input_.Close();
    outcome_.kind = RunOutcome::Kind::Failed;
    outcome_.reason = reason;
    return outcome_;
  }

  RunOutcome Body();

  const Reading reading_;
  bool outOfMemory_ = false;     // told to the caller, or reported, without the memory for it
  std::error_code rereadError_;  // reading again inside a payload failed: the run fails
  Input& input_;
  EntrySink& sink_;
  const RunServices& services_;
  const std::int64_t blockSize_;
  const std::int64_t lookBehind_;
  InputRing window_;
  // End of the last block-sized stretch of the input that a block read has reached.
  std::int64_t reachedEnd_ = 0;
  std::string name_;
  // The PlaceKey of the entry being written and its place (Place), while
  // entries may be in flight.
  std::string key_;
  std::string place_;
  std::int64_t heldSinceLook_ = 1;  // so that the room is looked at before the first
  std::int64_t candidates_ = 0;     // Signatures met since the last Pace
  int streak_ = 0;                  // passes in a row that asked to switch the reading
  std::int64_t paces_ = 0;          // Pace calls, when alternating
  RunOutcome outcome_;
  OrderedCommits commits_;
};

// Makes the block at start present, keeping the look-behind before keepFrom.
inline std::error_code Scan::Load(std::int64_t start, std::int64_t keepFrom) {
  if (window_.Covers(start + blockSize_)) {
    window_.Release(keepFrom - lookBehind_);
    return {};
  }
  return window_.Ensure(keepFrom - lookBehind_, start + blockSize_);
}

RunOutcome Scan::Body() {
  auto size = input_.Size();
  if (!size) return Fail(size.error());
  if (services_.setProgressRange) services_.setProgressRange(*size);
  if (services_.setProgressPosition) services_.setProgressPosition(0);
  sink_.Prepare();
  LookAtRoom();
  Pace();

  std::int64_t next = 0;
  BlockPos block;
  for (;;) {
    if (auto error = Load(next, block.start)) return Fail(error);
    block = BlockPos::At(window_, next, 0);
    if (block.length == 0) break;
    // The end of the pass reports this block; no report of its own.
    reachedEnd_ = std::max(reachedEnd_, StretchEnd(block.End()));
    const PassEnd pass = ScanBlock(block);
    if (pass.error) return Fail(pass.error);
    if (pass.stop) return Stop();
    block = pass.block;
    next = block.End();
    // After a full block the next one re-reads its last bytes, so that a
    // Signature across the seam is found, but never bytes scanning has passed.
    if (block.Full(window_)) next = block.start + std::max(block.at, block.length - kSig);
    LookAtRoom();
    MakeReport(next);
    commits_.StopChecked();
    if (StopNow()) return Stop();
    Pace();
  }
  commits_.Settle();
  if (commits_.Stopped() || outOfMemory_) return Stop();
  window_.EndReading();
  if (auto error = input_.Close()) return Fail(error);
  return outcome_;
}

// One block pass: every candidate from block.at on, each re-anchoring the
// block behind it and, for an entry, moving on past its payload.
PassEnd Scan::ScanBlock(BlockPos block) {
  std::int64_t limit = block.length - kSig;
  while (block.at < limit) {
    if (Skim(block)) {
      commits_.StopChecked();
      if (StopNow()) return {block, {}, true};
      limit = block.length - kSig;
    }
    if (block.at >= limit) break;
    const std::size_t hit = FindSignature(
        {window_.At(block.Offset()), static_cast<std::size_t>(limit - block.at + kSig - 1)});
    if (hit == kNotFound) {
      block.at = limit;
      break;
    }
    const std::int64_t m = block.Offset() + static_cast<std::int64_t>(hit);
    ++candidates_;
    const std::int64_t behind = BlockPos::BehindStart(m, window_);
    if (auto error = Load(behind, std::min(block.start, behind))) return {block, error};
    block = BlockPos::Behind(m, window_);
    Reached(block.End());
    const auto match =
        RecogniseEntry({window_.At(block.start), static_cast<std::size_t>(block.at + kSig)},
                       static_cast<std::size_t>(block.at));
    block.at += kSig;
    if (match) block = HandleEntry(*match, block);
    // The byte after the Signature, or after the payload, is skipped.
    ++block.at;
    limit = block.length - kSig;
    if (rereadError_) return {block, rereadError_};
    // A stop request is acted on between candidates, never inside an entry.
    commits_.StopChecked();
    if (StopNow()) return {block, {}, true};
  }
  return {block};
}

// Passes over candidates that start no entry where nothing else is due for
// them: their blocks are held and reach no stretch not reported yet. Whether
// it passed any; if so, block stands after the last, as a pass would leave it.
// Either way its search goes on from where the skim found no more Signatures.
bool Scan::Skim(BlockPos& block) {
  // Too short a stretch to be worth it.
  constexpr std::int64_t kAtLeast = 256;
  const std::int64_t from = block.Offset();
  const std::int64_t held = std::min(window_.HeldEnd(), reachedEnd_);
  // The last candidate whose block ends by `held` lies a block less the look-behind before it.
  if (held - (blockSize_ - lookBehind_) - from < kAtLeast) return false;
  const std::int64_t behind = std::max<std::int64_t>(0, from - lookBehind_);
  assert(window_.Holds(behind));
  // What is held lies in a row from any held byte on, not before it: the skim
  // looks behind its candidates, so the row starts at the look-behind.
  const std::byte* at = window_.At(behind) + (from - behind);
  const Skimmed skimmed =
      SkimSignatures(at, {from, block.End() - kSig - 1, held, lookBehind_, blockSize_});
  if (skimmed.count != 0) {
    candidates_ += skimmed.count;
    block = BlockPos::Behind(skimmed.last, window_);
    block.at += kSig + 1;
  }
  // The search goes on where the skim's ended, rather than search those bytes again.
  block.at = std::max(block.at, std::min(skimmed.searched - block.start, block.length - kSig));
  return skimmed.count != 0;
}

// Switches reading beside the scan on or off between block passes, after a
// few passes in a row ask for it.
void Scan::Pace() {
  // At least one Signature in 256 bytes (256 in a 64 KiB block).
  constexpr std::int64_t kThickPer = 256;
  constexpr int kPasses = 4;
  switch (reading_) {
    case Reading::Never:
      return;
    case Reading::Alternating:
      // At passes 0, 1, 2, 4, 8 and so on: often in small inputs, and past
      // long stretches of either way in large ones.
      if (const std::int64_t pass = paces_++; (pass & (pass - 1)) != 0) return;
      if (window_.ReadingAhead()) {
        window_.PauseReading();
      } else {
        window_.StartReading();
      }
      return;
    case Reading::Paced:
      break;
  }
  const bool thick = candidates_ * kThickPer >= blockSize_;
  candidates_ = 0;
  if (thick == window_.ReadingAhead()) {
    streak_ = 0;
  } else if (++streak_ >= kPasses) {
    streak_ = 0;
    if (thick) {
      window_.StartReading();
    } else {
      window_.PauseReading();
    }
  }
}

// A block read inside a pass that reaches a block-sized stretch of the input not
// reached before reports progress and lets the caller handle its input, so a
// run stays live on packed containers and inside long payloads.
void Scan::Report(std::int64_t end) {
  reachedEnd_ = StretchEnd(end);
  LookAtRoom();
  MakeReport(end);
  Pace();
}

// Writes one accepted entry whose payload starts at `payload`; returns where
// scanning resumes.
BlockPos Scan::HandleEntry(const EntryMatch& match, BlockPos payload) {
  // A report has stopped the run before this entry: the scan stops at its next check.
  if (commits_.PastStop()) return payload;
  const std::int64_t nameStart = payload.start + static_cast<std::int64_t>(match.nameStart);
  name_.assign(reinterpret_cast<const char*>(window_.At(nameStart)),
               static_cast<std::size_t>(payload.Offset() - 1 - nameStart));
  const EntryInfo info{nameStart - static_cast<std::int64_t>(EntryHeader::kSize), match.size,
                       name_};
  BlockPos resume = payload;
  bool cutShort = false;
  bool replaced = false;
  Fate fate = Fate::Written;
  std::error_code failure;
  const bool refused = match.size < 0 || !IsNameSafe(name_);
  if (services_.chosen && !services_.chosen(name_)) {
    // Passed over as a written entry is, so that what is chosen is found as
    // when everything is; a refused one goes on inside its payload, as when chosen.
    if (!refused) resume = CopyPayload(payload, match.size, false).resume;
    commits_.Decide(name_, {}, false, false, Fate::NotChosen);
    return resume;
  }
  if (refused) {
    const Refusal why = match.size < 0 ? Refusal::NegativeSize : Refusal::NameLeavesOutputFolder;
    sink_.Refused(info, why);
    failure = why;
  } else {
    failure = Open(info);
    if (commits_.PastStop()) {
      if (!failure) sink_.Abandon();
      return resume;
    }
  }
  if (!failure) {
    const Copied copied = CopyPayload(payload, match.size);
    resume = copied.resume;
    cutShort = copied.cutShort;
    if (copied.error) {
      sink_.Abandon();
      failure = copied.error;
    } else if (std::unique_ptr<HeldEntry> held = sink_.Hold()) {
      ++heldSinceLook_;
      commits_.Commit(std::move(held), name_, cutShort, std::move(key_), std::move(place_));
      return resume;
    } else {
      // Put in place after those before it, as they would be; a report among
      // them that stops the run drops it, as it drops a held one.
      commits_.Settle();
      if (commits_.PastStop()) {
        sink_.Abandon();
        return resume;
      }
      failure = sink_.Commit();
      replaced = !failure && sink_.LastCommitReplaced();
      fate = sink_.LastCommitFate();
      if (failure.category() == RefusedNameCategory()) {
        // The file system took the name when it was tried at creation but
        // refused it now: the entry fails as that creation would have, and
        // scanning resumes inside its payload, read again.
        cutShort = false;
        resume = payload;
        const std::int64_t from = BlockPos::BehindStart(payload.start, window_);
        window_.Rewind(from);
        rereadError_ = window_.Ensure(from, payload.start + blockSize_);
      }
    }
  }
  commits_.Decide(name_, failure, cutShort, replaced, fate);
  return resume;
}

// Opens the entry's file as a reader that has put every earlier entry in
// place would: an entry whose place meets one in flight waits for it, and a
// shortage of descriptors held by those in flight waits for them too.
std::error_code Scan::Open(const EntryInfo& info) {
  key_.clear();
  place_.clear();
  if (commits_.Overlapping()) key_ = PlaceKey(info.name);
  // A folder is made only once the reports before it are made: one that
  // stops the run leaves no folder the reader would not have made.
  if (commits_.Conflicts(key_)) {
    commits_.Settle();
  } else if (commits_.ReportPending() && sink_.MakesFolders(info.name)) {
    commits_.SettleReports();
  }
  if (commits_.PastStop()) return std::make_error_code(std::errc::operation_canceled);
  std::error_code failure = sink_.Open(info);
  if ((failure == std::errc::too_many_files_open ||
       failure == std::errc::too_many_files_open_in_system) &&
      !commits_.Empty()) {
    commits_.Settle();
    failure = sink_.Open(info);
  }
  if (failure || key_.empty()) return failure;
  // Another spelling of a place in flight (a link inside the output folder):
  // opened again once that one is in place, so that it sees it.
  place_ = Place();
  if (commits_.PlaceInFlight(place_)) {
    sink_.Abandon();
    commits_.Settle();
    failure = sink_.Open(info);
    place_ = failure ? std::string() : Place();
  }
  return failure;
}

// The open entry's folder as the file system knows it, with its name's last
// component as key_ spells it; empty where the sink cannot tell.
std::string Scan::Place() const {
  const std::optional<FileId> folder = sink_.OpenedFolder();
  if (!folder) return {};
  // Apart from every PlaceKey, which never starts with a control byte.
  return '\x01' + std::to_string(folder->volume) + ':' + std::to_string(folder->number) + '/' +
         key_.substr(key_.rfind('/') + 1);
}

// Entries wait to be put in place only while the target has room to spare;
// looked at again each stretch of the input in which entries were handed on.
void Scan::LookAtRoom() {
  if (heldSinceLook_ == 0) return;
  heldSinceLook_ = 0;
  if (!sink_.RoomToOverlap()) commits_.StopOverlapping();
}

// Counts one decided entry and tells the caller of it.
// The entry is counted whatever the caller's services meet: its file is
// already in place, or already decided.
void Scan::Tell(const OrderedCommits::Decided& entry) noexcept {
  // A kept file is not the entry's bytes, short or not.
  const bool cutShort = entry.cutShort && entry.fate != Fate::Kept;
  if (entry.error) {
    ++outcome_.notWritten;
  } else if (entry.fate == Fate::NotChosen) {
    ++outcome_.notChosen;
  } else {
    ++outcome_.count;
    if (entry.fate != Fate::Written)
      ++(entry.fate == Fate::Kept ? outcome_.kept : outcome_.unchanged);
    if (cutShort) ++outcome_.cutShort;
    if (entry.replaced) ++outcome_.replaced;
  }
  try {
    if (entry.error) {
      if (services_.entryNotWritten) services_.entryNotWritten(entry.name, entry.error);
      return;
    }
    if (entry.fate == Fate::NotChosen) return;
    if (entry.fate == Fate::Written) {
      if (services_.entryWritten) services_.entryWritten(entry.name);
    } else if (services_.entryLeft) {
      services_.entryLeft(entry.name, entry.fate);
    }
    if (cutShort && services_.entryCutShort) services_.entryCutShort(entry.name);
    if (entry.replaced && services_.entryReplaced) services_.entryReplaced(entry.name);
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

// Copies `remaining` payload bytes from `block` on, reading further blocks as
// needed.
Copied Scan::CopyPayload(BlockPos block, std::int64_t remaining, bool write) {
  Pending pending{block, block.Offset(), block.Offset()};
  bool cutShort = false;
  for (;;) {
    if (block.length - block.at > remaining) {
      pending.to = block.Offset() + remaining;
      block.at += remaining;
      break;
    }
    pending.to = block.End();
    remaining -= block.length - block.at;
    const std::int64_t next = block.End();
    const bool refill = !window_.Covers(next + blockSize_);
    if (refill) {
      if (const Flushed f = Flush(pending, write); f.error) return {f.resume, f.error};
      // A failed read leaves the block as it was, so scanning resumes in it.
      if (auto error = window_.Ensure(block.start - lookBehind_, next + blockSize_))
        return {block, error};
    }
    block = block.Next(window_);
    if (refill) {
      pending = {block, block.start, block.start};
      Reached(block.End());
    } else {
      ++pending.readCount;
      pending.lastRead = block.End();
    }
    if (block.length == 0) {  // the input ends inside the payload
      cutShort = remaining > 0;
      break;
    }
  }
  if (const Flushed f = Flush(pending, write); f.error) return {f.resume, f.error};
  return {block, {}, cutShort};
}

// Writes what is pending, then reports the blocks read on while gathering it.
// On failure only the blocks up to the one holding the first unwritten byte
// were read, and scanning resumes in that block.
Flushed Scan::Flush(Pending& pending, bool write) {
  WriteResult r;
  if (write && pending.to != pending.from) {
    r = sink_.Write(
        {window_.At(pending.from), static_cast<std::size_t>(pending.to - pending.from)});
  }
  Flushed flushed{r.error, {}};
  const std::int64_t firstEnd = pending.first.End();
  std::size_t reads = pending.readCount;
  if (r.error) {
    const std::int64_t failedAt = pending.from + static_cast<std::int64_t>(r.done);
    if (failedAt < firstEnd) {
      flushed.resume = pending.first;
      reads = 0;
    } else {
      const std::int64_t blocks = (failedAt - firstEnd) / blockSize_;
      flushed.resume = BlockPos::At(window_, firstEnd + blocks * blockSize_, 0);
      reads = static_cast<std::size_t>(blocks) + 1;
    }
  }
  for (std::size_t k = 0; k < reads; ++k) {
    Reached(std::min(firstEnd + static_cast<std::int64_t>(k + 1) * blockSize_, pending.lastRead));
  }
  pending.readCount = 0;
  pending.from = pending.to;
  return flushed;
}

}  // namespace

RunOutcome ExtractScripts(Input& input, EntrySink& sink, const RunServices& services,
                          const RunGeometry& geometry, RunOverlap overlap) {
  assert(geometry.lookBehind >= 0 && geometry.blockSize > geometry.lookBehind + 2 * kSig);
  const bool twoAtOnce = overlap == RunOverlap::Automatic && UsableProcessors() >= 2;
  const bool worker = overlap == RunOverlap::Always || (twoAtOnce && InFlightLimit() > 0);
  const Reading reading = overlap == RunOverlap::Always ? Reading::Alternating
                          : twoAtOnce                   ? Reading::Paced
                                                        : Reading::Never;
  try {
    Scan scan(input, sink, services, geometry, worker, reading);
    return scan.Run();
  } catch (const std::bad_alloc&) {
    (void)input.Close();
    RunOutcome failed;
    failed.kind = RunOutcome::Kind::Failed;
    failed.reason = std::make_error_code(std::errc::not_enough_memory);
    return failed;
  }
}

RunOutcome ExtractScripts(const std::string& inputPath, const std::string& outputRoot,
                          const RunServices& services, Os& os) {
  auto input = FileInput::Open(os, inputPath);
  if (!input) {
    RunOutcome failed;
    failed.kind = RunOutcome::Kind::Failed;
    failed.reason = input.error();
    return failed;
  }
  FilesSink sink(os, outputRoot);
  RunOutcome outcome = ExtractScripts(**input, sink, services);
  outcome.outputError = sink.RootError();
  return outcome;
}

}  // namespace korvane
