// SPDX-License-Identifier: MIT
#include "run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "entry.h"
#include "paths.h"

namespace korvane {

namespace {

constexpr std::int64_t kSig = static_cast<std::int64_t>(Signature.size());
// 256 KiB reads (they are still in the cache when scanned) plus what must be
// kept when the window slides: at most a block of look-ahead and one behind.
constexpr std::size_t kCapacity = (std::size_t{1} << 18) + 3 * kBlockSize;

// A sliding view of the input. Every byte is read once; the scan's re-reads
// of earlier bytes are served from what is kept.
class Window {
 public:
  explicit Window(Input& input) : input_(input), buffer_(new std::byte[kCapacity]) {}

  // Makes the input present up to `end` (or up to its end, if it ends earlier),
  // dropping what lies before `keep`.
  std::error_code Ensure(std::int64_t keep, std::int64_t end) {
    while (!Covers(end)) {
      keep = std::clamp(keep, begin_, end_);
      if (keep > begin_) {
        std::memmove(buffer_.get(), At(keep), static_cast<std::size_t>(end_ - keep));
        begin_ = keep;
      }
      assert(end - begin_ <= static_cast<std::int64_t>(kCapacity));
      std::span<std::byte> room(buffer_.get() + (end_ - begin_),
                                kCapacity - static_cast<std::size_t>(end_ - begin_));
      auto got = input_.ReadAt(end_, room);
      if (!got) {
        // Ask for exactly what is needed, so that an input which cannot be read
        // past some offset fails where a block-by-block reader would meet it.
        got = input_.ReadAt(end_, room.first(static_cast<std::size_t>(end - end_)));
        if (!got) return got.error();
      }
      if (*got == 0) atEnd_ = true;
      end_ += static_cast<std::int64_t>(*got);
    }
    return {};
  }

  bool Covers(std::int64_t end) const { return end <= end_ || atEnd_; }
  // How many bytes a block read at `start` delivers; start must be covered.
  std::int64_t BlockLength(std::int64_t start) const {
    return std::clamp<std::int64_t>(end_ - start, 0, kBlockSize);
  }
  const std::byte* At(std::int64_t offset) const { return buffer_.get() + (offset - begin_); }

 private:
  Input& input_;
  std::unique_ptr<std::byte[]> buffer_;
  std::int64_t begin_ = 0;  // input offset of buffer_[0]
  std::int64_t end_ = 0;    // input offset one past the last byte held
  bool atEnd_ = false;
};

// Payload bytes gathered but not yet written, and the block state at the
// first of them, from which the state at any later byte follows.
struct Pending {
  std::int64_t blockStart, blockLength, position;  // state when gathering began
  std::int64_t from, to;                           // input range not yet written
  // Ends of the blocks read on since gathering began. Their reports wait for
  // the write: a block reader would not have read past a write that failed.
  std::array<std::int64_t, kCapacity / kBlockSize + 2> reads{};
  std::size_t readCount = 0;
};

// The end of the 64 KiB stretch of the input that holds the byte before offset.
constexpr std::int64_t StretchEnd(std::int64_t offset) {
  return (offset + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// One run. The state mirrors a reader that holds one block of kBlockSize
// bytes: blockStart_ is the input offset of that block and blockLength_ what
// the read delivered. Positions inside the block are relative to blockStart_.
class Scan {
 public:
  Scan(Input& input, EntrySink& sink, const RunServices& services)
      : input_(input), sink_(sink), services_(services), window_(input) {}

  RunOutcome Run();

 private:
  std::error_code Load(std::int64_t start, std::int64_t keepFrom);
  std::int64_t HandleEntry(const EntryMatch& match, std::int64_t payload);
  bool CopyPayload(std::int64_t remaining, std::int64_t& position);
  bool Flush(Pending& pending, std::int64_t& position);
  // Called for each block read inside a pass, with the input offset it reached.
  void Reached(std::int64_t end) {
    if (end > reachedEnd_) [[unlikely]]
      Report(end);
  }
  void Report(std::int64_t end);
  RunOutcome Stop() {
    if (auto error = input_.Close()) return Fail(error);
    outcome_.kind = RunOutcome::Kind::Interrupted;
    return outcome_;
  }
  RunOutcome Fail(std::error_code reason) {
    (void)input_.Close();
    outcome_.kind = RunOutcome::Kind::Failed;
    outcome_.reason = reason;
    return outcome_;
  }

  Input& input_;
  EntrySink& sink_;
  const RunServices& services_;
  Window window_;
  std::int64_t blockStart_ = 0;
  std::int64_t blockLength_ = 0;
  // End of the last 64 KiB stretch of the input that a block read has reached.
  std::int64_t reachedEnd_ = 0;
  std::string name_;
  std::error_code copyError_;  // why the last payload copy stopped
  bool cutShort_ = false;      // the last payload copy met the end of the input
  RunOutcome outcome_;
};

inline std::error_code Scan::Load(std::int64_t start, std::int64_t keepFrom) {
  if (!window_.Covers(start + kBlockSize)) {
    if (auto error = window_.Ensure(keepFrom - kLookBehind, start + kBlockSize)) return error;
  }
  blockStart_ = start;
  blockLength_ = window_.BlockLength(start);
  return {};
}

RunOutcome Scan::Run() {
  auto size = input_.Size();
  if (!size) return Fail(size.error());
  if (services_.setProgressRange) services_.setProgressRange(*size);
  if (services_.setProgressPosition) services_.setProgressPosition(0);
  sink_.Prepare();

  std::int64_t next = 0;
  for (;;) {
    if (auto error = Load(next, blockStart_)) return Fail(error);
    if (blockLength_ == 0) break;
    // The end of the pass reports this block; no report of its own.
    reachedEnd_ = std::max(reachedEnd_, StretchEnd(blockStart_ + blockLength_));
    std::int64_t i = 0;
    std::int64_t limit = blockLength_ - kSig;
    while (i < limit) {
      const std::size_t hit = FindSignature(
          {window_.At(blockStart_ + i), static_cast<std::size_t>(limit - i + kSig - 1)});
      if (hit == kNotFound) {
        i = limit;
        break;
      }
      const std::int64_t m = blockStart_ + i + static_cast<std::int64_t>(hit);
      // The block is re-read from up to kLookBehind bytes before the candidate.
      const std::int64_t w = std::max<std::int64_t>(0, m - kLookBehind);
      if (auto error = Load(w, std::min(blockStart_, w))) return Fail(error);
      Reached(blockStart_ + blockLength_);
      const std::int64_t back = m - w;
      const auto match = RecogniseEntry({window_.At(w), static_cast<std::size_t>(back + kSig)},
                                        static_cast<std::size_t>(back));
      std::int64_t position = back + kSig;
      if (match) position = HandleEntry(*match, position);
      // The byte after the Signature, or after the payload, is skipped.
      i = position + 1;
      limit = blockLength_ - kSig;
      // A stop request is acted on between candidates, never inside an entry.
      if (services_.StopRequested()) return Stop();
    }
    next = blockStart_ + blockLength_;
    // After a full block the next one re-reads its last bytes, so that a
    // Signature across the seam is found, but never bytes scanning has passed.
    if (blockLength_ == kBlockSize) next = blockStart_ + std::max(i, limit);
    if (services_.setProgressPosition) services_.setProgressPosition(next);
    if (services_.processPendingInput) services_.processPendingInput();
    if (services_.StopRequested()) return Stop();
  }
  if (auto error = input_.Close()) return Fail(error);
  return outcome_;
}

// A block read inside a pass that reaches a 64 KiB stretch of the input not
// reached before reports progress and lets the caller handle its input, so a
// run stays live on packed containers and inside long payloads.
void Scan::Report(std::int64_t end) {
  reachedEnd_ = StretchEnd(end);
  if (services_.setProgressPosition) services_.setProgressPosition(end);
  if (services_.processPendingInput) services_.processPendingInput();
}

// Writes one accepted entry and returns the block position scanning resumes after.
std::int64_t Scan::HandleEntry(const EntryMatch& match, std::int64_t payload) {
  const std::int64_t nameStart = blockStart_ + static_cast<std::int64_t>(match.nameStart);
  name_.assign(reinterpret_cast<const char*>(window_.At(nameStart)),
               static_cast<std::size_t>(blockStart_ + payload - 1 - nameStart));
  const EntryInfo info{nameStart - static_cast<std::int64_t>(EntryHeader::kSize), match.size,
                       name_};
  std::int64_t position = payload;
  std::error_code failure;
  if (match.size < 0 || !IsNameSafe(name_)) {
    const Refusal why = match.size < 0 ? Refusal::NegativeSize : Refusal::NameLeavesOutputFolder;
    sink_.Refused(info, why);
    failure = why;
  } else {
    failure = sink_.Open(info);
  }
  if (!failure) {
    cutShort_ = false;
    if (CopyPayload(match.size, position)) {
      failure = sink_.Commit();
    } else {
      sink_.Abandon();
      failure = copyError_;
    }
  }
  if (!failure) {
    ++outcome_.count;
    if (cutShort_) {
      ++outcome_.cutShort;
      if (services_.entryCutShort) services_.entryCutShort(name_);
    }
    if (sink_.LastCommitReplaced()) {
      ++outcome_.replaced;
      if (services_.entryReplaced) services_.entryReplaced(name_);
    }
  } else {
    ++outcome_.notWritten;
    if (services_.entryNotWritten) services_.entryNotWritten(name_, failure);
  }
  return position;
}

// Copies the payload that starts at `position` of the current block, reading
// further blocks as needed; leaves the state where the copy stopped.
bool Scan::CopyPayload(std::int64_t remaining, std::int64_t& position) {
  Pending pending{blockStart_, blockLength_, position, blockStart_ + position,
                  blockStart_ + position};
  for (;;) {
    if (blockLength_ - position > remaining) {
      pending.to = blockStart_ + position + remaining;
      position += remaining;
      break;
    }
    pending.to = blockStart_ + blockLength_;
    remaining -= blockLength_ - position;
    const std::int64_t next = blockStart_ + blockLength_;
    const bool refill = !window_.Covers(next + kBlockSize);
    if (refill) {
      if (!Flush(pending, position)) return false;
      // A failed read leaves the block as it was, so scanning resumes in it.
      if (auto error = window_.Ensure(blockStart_ - kLookBehind, next + kBlockSize)) {
        copyError_ = error;
        return false;
      }
    }
    blockStart_ = next;
    blockLength_ = window_.BlockLength(next);
    position = 0;
    if (refill) {
      pending = {blockStart_, blockLength_, 0, blockStart_, blockStart_};
      Reached(blockStart_ + blockLength_);
    } else {
      assert(pending.readCount < pending.reads.size());
      pending.reads[pending.readCount++] = blockStart_ + blockLength_;
    }
    if (blockLength_ == 0) {  // the input ends inside the payload
      cutShort_ = remaining > 0;
      break;
    }
  }
  return Flush(pending, position);
}

// Writes what is pending, then reports the blocks read on while gathering it.
// On failure only the blocks up to the one holding the first unwritten byte
// were read, and scanning resumes in that block.
bool Scan::Flush(Pending& pending, std::int64_t& position) {
  WriteResult r;
  if (pending.to != pending.from) {
    r = sink_.Write(
        {window_.At(pending.from), static_cast<std::size_t>(pending.to - pending.from)});
  }
  copyError_ = r.error;
  const std::int64_t firstEnd = pending.blockStart + pending.blockLength;
  std::size_t reads = pending.readCount;
  if (r.error) {
    const std::int64_t failedAt = pending.from + static_cast<std::int64_t>(r.done);
    if (failedAt < firstEnd) {
      blockStart_ = pending.blockStart;
      blockLength_ = pending.blockLength;
      position = pending.position;
      reads = 0;
    } else {
      const std::int64_t blocks = (failedAt - firstEnd) / kBlockSize;
      blockStart_ = firstEnd + blocks * kBlockSize;
      blockLength_ = window_.BlockLength(blockStart_);
      position = 0;
      reads = static_cast<std::size_t>(blocks) + 1;
    }
  }
  for (std::size_t k = 0; k < reads; ++k) Reached(pending.reads[k]);
  pending.readCount = 0;
  pending.from = pending.to;
  return !r.error;
}

}  // namespace

RunOutcome ExtractScripts(Input& input, EntrySink& sink, const RunServices& services) {
  try {
    Scan scan(input, sink, services);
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
